/*
 * Starts a scan with a form post, waits, fetches the result list and turns its XML into records. A
 * failed post, fetch or parse ends the scan with that error, while a missing or unreadable number
 * only leaves its field empty.
 */
#include "client/src/xpico/scan.hpp"

#include "client/src/xpico/request.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/xpico/xml.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>

namespace omvela::xpico {

namespace asio = boost::asio;

namespace {

std::string field(const pugi::xml_node& network, const char* name) {
  auto child = network.child(name);
  return child ? record_text(element_text(child)) : std::string{};
}

template <class T>
std::optional<T> read_number(std::string_view text, bool allow_minus) {
  // `std::from_chars` takes no leading plus, so one is dropped first: "+7" gives 7, "++7" nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  else if (!allow_minus && text.starts_with('-')) return std::nullopt;
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number and fit `T`: "11a" gives nothing, and neither does
  // "4294967296" for the 32-bit channel.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<ScanResult> collect_scan_results(const pugi::xml_document& doc) {
  std::vector<ScanResult> out;
  each_element(doc, [&](const pugi::xml_node& n) {
    if (std::string_view(n.name()) != "network") return;
    ScanResult r;
    r.ssid = record_network_name(element_text(n.child("ssid")));
    r.bssid = record_bssid(element_text(n.child("bssid")));
    r.flags = field(n, "flags");
    r.channel = read_number<std::uint32_t>(field(n, "channel"), false);
    const std::string rssi = field(n, "rssi");  // the words below point into it
    auto words = split_space(rssi);
    // Only the first word is read, so a unit after it does no harm: "-61 dBm" gives -61.
    if (!words.empty()) r.rssi = read_number<std::int32_t>(words.front(), true);
    out.push_back(std::move(r));
  });
  return out;
}

asio::awaitable<Result<std::vector<ScanResult>>> scan_networks(const XpicoClient& client, Millis wait) {
  auto started = co_await post_form(client, "/", kScanStartForm);
  if (!started) co_return fail(started.error());
  // With a zero or negative wait the list is fetched at once.
  if (wait.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::min<Millis>(wait, kLongestScanWait));
    // `as_tuple` hands back the timer's error as a value, ignored here, instead of throwing it.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  auto text = co_await request_text(client, "GET", kScanResultsPath, {}, std::nullopt, client.options().request);
  if (!text) co_return fail(text.error());
  auto doc = parse_module_xml(*text);
  if (!doc) co_return fail(doc.error());
  co_return collect_scan_results(*doc);
}

}  // namespace omvela::xpico
