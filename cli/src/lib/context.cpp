/*
 * Builds the settings a command runs with and turns typed addresses into endpoints or open
 * sessions. Single unit addresses and connections are passed on to the client's unit functions,
 * while discovery targets are read here because their default port differs. The list readers keep
 * the input order and return the first error in place of a partial list.
 */
#include "cli/src/lib/context.hpp"

#include "client/src/discovery/discovery.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/unit/connect.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace omvela::cli {

CommandContext CommandContext::from(const Cli& cli) {
  // The values follow the member order of CommandContext. module_logins is not given, so each
  // context starts with a fresh LoginMemory.
  return {cli.xpico.xpico_user, cli.xpico.xpico_password, cli.xpico.http_port, cli.dialect};
}

SessionOptions session_options(const CommandContext& ctx) { return SessionOptions::standard(ctx.dialect); }

// target is taken by value so that the coroutine owns it while suspended; ctx is a reference and
// must outlive the await.
boost::asio::awaitable<Outcome<Session>> connect_unit(const CommandContext& ctx, std::string target) {
  co_return co_await unit::connect_unit(target, ctx.dialect);
}

Outcome<boost::asio::ip::tcp::endpoint> parse_target(std::string_view text) { return unit::parse_target(text); }

Outcome<std::vector<boost::asio::ip::tcp::endpoint>> parse_targets(std::span<const std::string> texts) {
  std::vector<boost::asio::ip::tcp::endpoint> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    auto ep = parse_target(text);
    if (!ep) return fail(std::move(ep.error()));
    out.push_back(*ep);
  }
  return out;
}

Outcome<std::vector<boost::asio::ip::udp::endpoint>> parse_query_targets(std::span<const std::string> texts) {
  std::vector<boost::asio::ip::udp::endpoint> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    // The unit-address reader knows every written form; only the default port differs.
    auto ep = read_unit_addr(text);
    if (!ep && ep.error() == UnitAddrFault::PortZero) {
      return fail(Failure(fmt::format("{}: {}", omvela::quoted(text), kPortZeroRefusal)));
    }
    if (!ep) return fail(Failure(fmt::format("{} is not an IP address", omvela::quoted(text))));
    // Written with a port: "[IPv6]:PORT", or one colon; a bare IPv6 address has more.
    bool has_port = text.starts_with('[') || std::ranges::count(text, ':') == 1;
    out.emplace_back(ep->address(), has_port ? ep->port() : kDiscoveryPort);
  }
  return out;
}

}  // namespace omvela::cli
