#pragma once
// Ctrl-C for the commands that run until it comes (`sim`, `watch`).
//
// The signal runs no handler: it is held back from every thread of the process and read
// from a descriptor by the event loop, like a socket. A handler runs on whichever thread
// the kernel picks, and a runtime that puts a handler off until that thread's next call
// (as the race-checking build does) can leave it there while the thread sleeps in its
// loop's wait, so the command never hears it. Read from a descriptor, it wakes the loop
// that waits for it whatever thread it was sent to.
#include "client/src/lib/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

#include <signal.h>

namespace omvela::cli {

// Holds Ctrl-C back from the calling thread, and so from every thread it starts, while
// it lives; made before the runtime starts any thread. It must not outlive the threads:
// the mask it restores is this thread's alone.
class HeldCtrlC {
 public:
  HeldCtrlC();
  ~HeldCtrlC();
  HeldCtrlC(const HeldCtrlC&) = delete;
  HeldCtrlC& operator=(const HeldCtrlC&) = delete;

 private:
  sigset_t previous_;
};

// Hears Ctrl-C on an event loop while Ctrl-C is held (`HeldCtrlC`). Once it is gone,
// Ctrl-C ends the process again on the thread that let it go, so a second one still
// stops a command that hangs on its way out.
class CtrlC {
 public:
  static Result<CtrlC> open(const boost::asio::any_io_executor& ex);
  CtrlC(CtrlC&&) = default;
  CtrlC& operator=(CtrlC&&) = delete;
  ~CtrlC();

  // Ends at the next Ctrl-C (or one already sent); with an error once cancelled.
  boost::asio::awaitable<boost::system::error_code> wait();
  void cancel();

 private:
  explicit CtrlC(boost::asio::posix::stream_descriptor descriptor) : descriptor_(std::move(descriptor)) {}
  boost::asio::posix::stream_descriptor descriptor_;
};

}  // namespace omvela::cli
