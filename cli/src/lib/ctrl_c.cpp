/*
 * Receives SIGINT as data read from a signalfd on the event loop. HeldCtrlC has to block the
 * signal first, because signalfd does not do so and an unblocked SIGINT would still take its
 * normal action. CtrlC then owns the descriptor, and its wait consumes one signal record per call.
 */
#include "cli/src/lib/ctrl_c.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace omvela::cli {

namespace asio = boost::asio;

namespace {

sigset_t ctrl_c_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

HeldCtrlC::HeldCtrlC() {
  const sigset_t set = ctrl_c_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

HeldCtrlC::~HeldCtrlC() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

Result<CtrlC> CtrlC::open(const asio::any_io_executor& ex) {
  const sigset_t set = ctrl_c_set();
  const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return fail(Error::io(std::error_code(errno, std::system_category())));
  return CtrlC(asio::posix::stream_descriptor(ex, fd));
}

CtrlC::~CtrlC() {
  if (!descriptor_.is_open()) return;  // moved from
  boost::system::error_code ignored;
  descriptor_.close(ignored);
  // A SIGINT still pending for this thread or the process can be delivered as soon as it is
  // unblocked here.
  const sigset_t set = ctrl_c_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

asio::awaitable<boost::system::error_code> CtrlC::wait() {
  for (;;) {
    signalfd_siginfo info;
    // Reading comes before waiting, so a signal already pending ends the call at once. The
    // descriptor is non-blocking: when empty it gives EAGAIN, and the loop waits until it is
    // readable, then reads again.
    const ssize_t n = ::read(descriptor_.native_handle(), &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) co_return boost::system::error_code{};
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      co_return boost::system::error_code(errno, boost::system::system_category());
    auto [ec] = co_await descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                                                asio::as_tuple(asio::use_awaitable));
    if (ec) co_return ec;
  }
}

// A wait in progress completes with operation_aborted, which wait returns to its caller. The
// descriptor stays open until the destructor.
void CtrlC::cancel() {
  boost::system::error_code ignored;
  descriptor_.cancel(ignored);
}

}  // namespace omvela::cli
