/*
 * Creates and ends sockets and files through the system's own calls, so that close-on-exec is set
 * by the very call that makes a descriptor and no other thread can start a process in between. A
 * new descriptor is a bare int until an Asio socket or a File takes it over; until then the code
 * holding it must close it on failure. Failures come back as error codes, or as an empty File with
 * the reason in errno.
 */
#include "client/src/lib/descriptors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/error.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace omvela {

namespace asio = boost::asio;
using asio::ip::tcp;

int new_socket_descriptor(int family, int type, int protocol, boost::system::error_code& ec) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  ec = fd < 0 ? boost::system::error_code(errno, asio::error::get_system_category()) : boost::system::error_code();
  return fd;
}

void close_descriptor(int fd) { ::close(fd); }

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_connection(tcp::acceptor& listener,
                                                                                     asio::any_io_executor executor) {
  boost::system::error_code ec;
  // The listener never blocks: a connection the peer dropped between the wake-up and
  // the accept only sends the loop back to waiting.
  if (!listener.native_non_blocking()) listener.native_non_blocking(true, ec);
  if (ec) co_return std::tuple(ec, tcp::socket(executor));
  for (;;) {
    tcp::endpoint peer;
    // In: the room in `peer`. Out: the length accept4 wrote, 16 for an IPv4 address on Linux,
    // which resize then records.
    socklen_t size = static_cast<socklen_t>(peer.capacity());
    const int fd = ::accept4(listener.native_handle(), peer.data(), &size, SOCK_CLOEXEC);
    if (fd >= 0) {
      peer.resize(size);
      tcp::socket socket(executor);
      // From a successful assign on, the socket owns `fd`; after a failed one it is still ours to
      // close.
      socket.assign(peer.protocol(), fd, ec);
      if (ec) close_descriptor(fd);
      co_return std::tuple(ec, std::move(socket));
    }
    const int error = errno;
    // These concern one call or one dead connection, not the listener, so the next accept is tried
    // at once. An empty queue (EAGAIN) goes on to the wait below; anything else, such as EMFILE,
    // ends the call.
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      co_return std::tuple(boost::system::error_code(error, asio::error::get_system_category()), tcp::socket(executor));
    }
    auto [wec] = co_await listener.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wec) co_return std::tuple(wec, tcp::socket(executor));
  }
}

void end_connection(tcp::socket& socket) {
  boost::system::error_code ignored;
  if (!socket.is_open()) return;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

File open_file(const std::filesystem::path& path, const char* mode) {
  // glibc's "e": the descriptor is made with O_CLOEXEC.
  const std::string flags = std::string(mode) + "e";
  return File(std::fopen(path.c_str(), flags.c_str()));
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  auto file = open_file(path, "rb");
  if (!file) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string out;
  char chunk[1 << 14];
  // A full chunk means there may be more: 40000 bytes arrive as 16384, 16384 and 7232, and the
  // short read ends the loop. A file of exactly 16384 bytes takes a second read that returns 0.
  for (std::size_t n = sizeof chunk; n == sizeof chunk;) {
    n = std::fread(chunk, 1, sizeof chunk, file.get());
    out.append(chunk, n);
  }
  // A short read means end of file or an error, and only ferror tells which. EIO stands in for a
  // zero errno, which would read as success.
  if (std::ferror(file.get())) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
  return out;
}

}  // namespace omvela
