#pragma once
// A unit on 127.0.0.1 that answers like a simulated unit of a given kind and protocol,
// records every command it is sent, and, on cue, answers a command late, answers it
// with other messages, acts on another value or ignores it, as a unit on a poor link or
// a faulty one does.
#include "client/src/lib/text.hpp"
#include "client/src/sim/unit.hpp"
#include "client/src/wire/codec.hpp"
#include "client/tests/session_fake_unit.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace omvela::testing {

// What the unit does with one command. The default is what a unit does: it acts on the
// command and answers at once.
struct Reaction {
  bool ignore = false;                              // does not act on it (nor answer, unless told to)
  std::optional<Command> instead;                   // acts on this one in its place (stores another value)
  std::optional<std::vector<UnitMessage>> answers;  // sent instead of its own answers
  // Its answers are held back, as a unit on a poor link sends them late: until the test
  // gives `release` (which must outlive the unit), or, without one, until the unit has
  // read its next command. Late by what the test has seen happen, not by a time.
  bool held = false;
  const Cue* release = nullptr;
};

// It serves one connection at a time and takes the next after a restart. It never links
// to anything.
class ScriptedUnit {
 public:
  using React = std::function<Reaction(const Command&)>;

  ScriptedUnit(DeviceType kind, Protocol protocol, React react = {}) : react_(std::move(react)) {
    sim::SimUnitSpec spec;
    spec.kind = kind;
    spec.protocol = protocol;
    spec.link = kind == DeviceType::Tx ? sim::SimLink::first_tx() : sim::SimLink::unlinked();
    std::vector<sim::SimUnitSpec> specs{spec};
    std::vector<std::optional<std::size_t>> links{std::nullopt};
    units_ = sim::build_sim_units(specs, links);
    std::tie(listen_, port_) = loopback_listener();
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedUnit() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }

  asio::ip::tcp::endpoint addr() const { return {asio::ip::make_address_v4("127.0.0.1"), port_}; }
  std::string id() const { return endpoint_text(addr()); }
  // Every command received so far, in debug form ("SetDelay(144000)").
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<CommandFrame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  sim::SimUnit unit() const {
    std::lock_guard lock(mutex_);
    return units_[0];
  }
  std::size_t connections() const { return connections_; }

 private:
  struct Held {
    const Cue* release;  // null: until the next command
    std::vector<std::uint8_t> bytes;
  };

  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      talk(fd);
      ::close(fd);
    }
  }

  // Sends the held answers that `release_now` lets go, in the order they were held.
  template <class Pred>
  void send_held(int fd, std::vector<Held>& held, Pred release_now) {
    for (auto it = held.begin(); it != held.end();) {
      if (!release_now(*it)) {
        ++it;
        continue;
      }
      (void)!::send(fd, it->bytes.data(), it->bytes.size(), MSG_NOSIGNAL);
      it = held.erase(it);
    }
  }

  void talk(int fd) {
    std::vector<std::uint8_t> pending;
    std::vector<Held> held;
    bool auto_signal = false;
    while (!stop_) {
      send_held(fd, held, [](const Held& h) { return h.release && h.release->given(); });
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t buf[256];
      auto got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return;
      pending.insert(pending.end(), buf, buf + got);
      while (pending.size() >= 5) {
        CommandFrame frame;
        std::copy_n(pending.begin(), 5, frame.begin());
        pending.erase(pending.begin(), pending.begin() + 5);
        std::vector<std::uint8_t> out;
        bool restart = false;
        Reaction reaction;
        {
          std::lock_guard lock(mutex_);
          auto& u = units_[0];
          if (frame[0] == 0x79) {
            out = {0x7A, u.hmi.major, u.hmi.minor, u.radio.major, u.radio.minor};
          } else if (auto command = decode_command(frame)) {
            send_held(fd, held, [](const Held& h) { return !h.release; });
            frames_.push_back(frame);
            commands_.push_back(to_debug(*command));
            if (react_) reaction = react_(*command);
            sim::CommandOutcome done;
            if (!reaction.ignore) {
              done = sim::apply_command(units_, 0, reaction.instead.value_or(*command), auto_signal, 0);
            }
            for (const auto& m : reaction.answers ? *reaction.answers : done.answers) {
              auto bytes = encode(m, u.protocol);
              out.insert(out.end(), bytes.begin(), bytes.end());
            }
            restart = done.restart;
          }
        }
        if (reaction.held) {
          held.push_back({reaction.release, std::move(out)});
        } else if (!out.empty()) {
          (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
        if (restart) return;
      }
    }
  }

  React react_;
  mutable std::mutex mutex_;
  std::vector<sim::SimUnit> units_;
  std::vector<std::string> commands_;
  std::vector<CommandFrame> frames_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

// How a unit takes the Quenzo toggle: with `answered`, it answers with its status
// (`start`, read once the unit exists) in that mode, and keeps its own mode when that is
// the old one, so it does not restart; without, it toggles and restarts before answering.
inline ScriptedUnit::React answers_quenzo(std::shared_ptr<const Status> start, std::optional<bool> answered) {
  return [start, answered](const Command& command) {
    Reaction r;
    if (command.kind != CommandKind::ToggleQuenzo) return r;
    if (!answered) {
      r.answers = std::vector<UnitMessage>{};
      return r;
    }
    r.ignore = *answered == start->quenzo;
    auto status = *start;
    status.quenzo = *answered;
    r.answers = std::vector<UnitMessage>{msg::Ready{status}};
    return r;
  };
}

}  // namespace omvela::testing
