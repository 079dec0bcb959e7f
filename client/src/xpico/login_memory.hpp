#pragma once
// What one run (a console command, the app from start to close) has learned of each
// Wi-Fi module's login, shared by every module client the run makes for that module
// (its address and port). The run makes a client per command pass or app action, and a
// unit may be listed twice, so a memory held by one client would be learned afresh by
// the next, from whatever answers it first.
//
// Per module: the strongest login the module has offered. It is never lowered, and
// never forgotten while a client of the module lives or the module is among the
// `kModules` used last, so a later 401 that offers less (Basic alone, or a weaker Digest
// hash) is refused whichever client meets it. And the live login (the Digest challenge
// and its nonce count), so a new client answers at once instead of after a 401, and a
// count goes with one answer only however many clients send at the same time: a nonce
// is the module's, whoever logs in with it. No user name or password is kept: each
// client makes its own answers from its own.
#include "client/src/xpico/digest.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace omvela::xpico {

struct AuthState {
  enum class Kind : std::uint8_t { Unknown, NoLogin, Basic, Digest };
  Kind kind = Kind::Unknown;
  DigestChallenge challenge;      // Digest only
  std::uint32_t nonce_count = 0;  // answers computed from `challenge` so far
};

// The most a module has offered for its login, over every 401 it sent this run.
struct LoginOffer {
  // It named Digest in a challenge read whole, one this client could answer or not. A
  // module that asks for Digest does not give it up, so a later 401 that offers only
  // Basic came from someone else on the way: Basic would show them the password.
  bool digest = false;
  // The hash of the strongest Digest challenge answered: a later offer of a weaker one
  // alone is someone making the login easier to break, not the module.
  std::optional<DigestAlgorithm> strongest;
};

// One module's login as the run knows it. Its lock is held only for short computations,
// never across a network wait.
class ModuleAuth {
 public:
  struct Lock {
    std::unique_lock<std::mutex> lock;
    AuthState& state;
    LoginOffer& offer;
  };
  Lock lock();
  // Whether the module offered Digest (for the memory's choice of what to let go).
  bool digest_offered();

 private:
  std::mutex mutex_;
  AuthState state_;
  LoginOffer offer_;
};

class LoginMemory {
 public:
  // Far more modules than one network holds; past this, a module that no client holds
  // now is let go, one that never offered Digest first, else the one used longest ago.
  static constexpr std::size_t kModules = 4096;

  explicit LoginMemory(std::size_t max_modules = kModules) : max_(max_modules) {}

  // The login of the module at ip:port, the same for every client made for it.
  std::shared_ptr<ModuleAuth> module(const boost::asio::ip::address& ip, std::uint16_t port);
  std::size_t modules() const;

 private:
  struct Kept {
    std::shared_ptr<ModuleAuth> auth;
    std::uint64_t used = 0;
  };
  using Key = std::pair<boost::asio::ip::address, std::uint16_t>;
  void let_one_go();

  const std::size_t max_;
  mutable std::mutex mutex_;
  std::map<Key, Kept> modules_;
  std::uint64_t uses_ = 0;
};

}  // namespace omvela::xpico
