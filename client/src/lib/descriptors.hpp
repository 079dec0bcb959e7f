#pragma once
// Every descriptor omvela makes is closed on exec from the moment it exists. The app's
// window starts WebKit's processes, and the updater its apply helper, while worker
// threads open sockets and files: a descriptor such a process inherits keeps a stopped
// demo unit's port listening, or a unit that takes one control connection at a time
// busy, for as long as that process lives. What a spawned process must have is handed
// to it on purpose.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdio>
#include <expected>
#include <system_error>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

namespace omvela {

// A new socket descriptor of the protocol's family and type, close-on-exec; -1 and
// `ec` set when the system refuses one.
int new_socket_descriptor(int family, int type, int protocol, boost::system::error_code& ec);
void close_descriptor(int fd);

// Opens `socket` (an Asio socket or acceptor, closed) for `protocol`, close-on-exec.
template <class Socket>
boost::system::error_code open_socket(Socket& socket, const typename Socket::protocol_type& protocol) {
  boost::system::error_code ec;
  const int fd = new_socket_descriptor(protocol.family(), protocol.type(), protocol.protocol(), ec);
  if (fd < 0) return ec;
  socket.assign(protocol, fd, ec);
  if (ec) close_descriptor(fd);
  return ec;
}

// The next connection `listener` accepts, close-on-exec, as a socket on `executor`.
// Cancelling the awaiting coroutine cancels the wait.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_connection(
    boost::asio::ip::tcp::acceptor& listener, boost::asio::any_io_executor executor);

// Ends a connection: both directions shut down, so the peer sees the end at once, then
// the descriptor closed. Errors are of no interest to a connection that is over.
void end_connection(boost::asio::ip::tcp::socket& socket);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// `path` opened with one of fopen's modes ("rb", "wb", "ab"), close-on-exec; empty
// when it cannot be opened.
File open_file(const std::filesystem::path& path, const char* mode);

// The whole content of a file, or the system's reason it cannot be read.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace omvela
