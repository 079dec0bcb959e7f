/*
 * Asks a module to reboot and sorts what comes back into a confirmed reply, an unconfirmed one
 * with the module's words, or an error; only a 4xx leads on to the second request.
 */
#include "client/src/xpico/restart.hpp"

#include "client/src/lib/log.hpp"
#include "client/src/xpico/request.hpp"

#include <fmt/format.h>

namespace omvela::xpico {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "omvela_client::xpico";

// Drops repeated prefixes too: "HTTP: HTTP: x" gives "x". The result is a view into `text`, whose
// owner must outlive it.
std::string_view without_http_prefix(std::string_view text) {
  while (text.starts_with("HTTP: ")) text.remove_prefix(6);
  return text;
}
}  // namespace

std::string unconfirmed_text(const RestartReply& reply) {
  if (reply.said.empty()) return "the Wi-Fi module did not confirm the restart; its answer was empty";
  return fmt::format("the Wi-Fi module did not confirm the restart; it answered: {}", reply.said);
}

asio::awaitable<Result<RestartReply>> reboot_module(const XpicoClient& client) {
  auto reply = co_await client.send_with_login("POST", "/reboot", {}, kFormType, client.options().request);
  if (!reply) co_return fail(reply.error());
  if (reply->status >= 200 && reply->status <= 299) {
    if (reply->text.find("Please wait") != std::string::npos) co_return RestartReply{};
    // The filter checks the line as already shortened, so a passphrase that the cut left
    // unfinished at its end is noticed too.
    auto said = shown_text(client.secrets(), reply->text, answer_text(reply->text));
    log::debug(kTarget, "unexpected reboot response: {}", said);
    co_return RestartReply{false, std::move(said)};
  }
  auto first = http_error("POST", "/reboot", reply->status, reply->text, client.secrets());
  // A 302 or a 503 ends here with its own error. `first` is moved from only on this way out, so
  // the code below can still quote it.
  if (reply->status < 400 || reply->status > 499) co_return fail(std::move(first));

  // Older firmwares have no /reboot page; their Device page carries the action.
  log::debug(kTarget, "{}; trying the Device page's Reboot action", to_string(first));
  auto second = co_await post_form(client, "/action/status", "group=Device&action=Reboot");
  if (second) co_return RestartReply{};
  co_return fail(Error::http(fmt::format("{} (and before that, {})", without_http_prefix(to_string(second.error())),
                                         without_http_prefix(to_string(first)))));
}

}  // namespace omvela::xpico
