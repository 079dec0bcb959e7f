#include "client/src/xpico/login_memory.hpp"

#include <tuple>

namespace omvela::xpico {

ModuleAuth::Lock ModuleAuth::lock() { return Lock{std::unique_lock(mutex_), state_, offer_}; }

bool ModuleAuth::digest_offered() {
  std::lock_guard l(mutex_);
  return offer_.digest;
}

std::shared_ptr<ModuleAuth> LoginMemory::module(const boost::asio::ip::address& ip, std::uint16_t port) {
  std::lock_guard l(mutex_);
  ++uses_;
  auto it = modules_.find(Key{ip, port});
  if (it == modules_.end()) {
    if (modules_.size() >= max_) let_one_go();
    it = modules_.emplace(Key{ip, port}, Kept{std::make_shared<ModuleAuth>(), 0}).first;
  }
  it->second.used = uses_;
  return it->second.auth;
}

std::size_t LoginMemory::modules() const {
  std::lock_guard l(mutex_);
  return modules_.size();
}

void LoginMemory::let_one_go() {
  // Only a module no client holds: one that is in use keeps its offer whatever the
  // count (its clients keep it in memory anyway).
  auto best = modules_.end();
  std::tuple<bool, std::uint64_t> best_rank{};
  for (auto it = modules_.begin(); it != modules_.end(); ++it) {
    if (it->second.auth.use_count() > 1) continue;
    std::tuple<bool, std::uint64_t> rank{it->second.auth->digest_offered(), it->second.used};
    if (best == modules_.end() || rank < best_rank) {
      best = it;
      best_rank = rank;
    }
  }
  if (best != modules_.end()) modules_.erase(best);
}

}  // namespace omvela::xpico
