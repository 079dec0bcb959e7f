#pragma once
// What every command of one run shares: the Wi-Fi module login, its HTTP port and the
// protocol forced with --dialect; and the readers of the unit addresses users type.
#include "cli/src/lib/args.hpp"
#include "client/src/lib/error.hpp"
#include "client/src/session/session.hpp"
#include "client/src/xpico/login_memory.hpp"

#include <boost/asio/awaitable.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace omvela::cli {

// Built once before the command runs and lent to it for the whole run. It owns its
// copies, so tasks a command starts copy what they need from it.
struct CommandContext {
  std::string xpico_user;
  std::string xpico_password;
  std::uint16_t http_port = 80;
  std::optional<Protocol> dialect;
  // What the command learns of each module's login, for all its clients of the module
  // (a unit listed twice, every pass); gone when the command ends.
  std::shared_ptr<xpico::LoginMemory> module_logins = std::make_shared<xpico::LoginMemory>();

  static CommandContext from(const Cli& cli);
  XpicoArgs xpico() const { return {xpico_user, xpico_password, http_port, module_logins}; }
};

// The options of every session the console opens: 5 s to connect, 3 s for each
// reply, a battery poll after 5 s without a write, the end after 15 s of silence,
// and the protocol forced with --dialect.
SessionOptions session_options(const CommandContext& ctx);

// Opens the control session of the unit the text names. A text that is no address
// fails before any connection; a failed connection fails under "connecting to {}".
boost::asio::awaitable<Outcome<Session>> connect_unit(const CommandContext& ctx, std::string target);

// Each text as a unit address (IP, IP:PORT or [IPv6]:PORT; port 10001 when absent),
// in order. The first text that is none fails the whole list.
Outcome<std::vector<boost::asio::ip::tcp::endpoint>> parse_targets(std::span<const std::string> texts);

// One unit address, failing with the message the commands show.
Outcome<boost::asio::ip::tcp::endpoint> parse_target(std::string_view text);

// The --target values of discovery; a bare IP takes the discovery port.
Outcome<std::vector<boost::asio::ip::udp::endpoint>> parse_query_targets(std::span<const std::string> texts);

}  // namespace omvela::cli
