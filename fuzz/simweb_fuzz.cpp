// Feeds arbitrary bytes to the simulated module's web server as one connection's
// worth of requests, one after the other on the same module, framed as the server
// frames them: header to the first blank line, then the announced body; an import
// whose length the server would refuse is skipped, as the server answers it unrouted.
#include "client/src/simweb/module.hpp"
#include "client/src/simweb/server.hpp"
#include "client/src/xpico/xml.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace omvela::sim;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  SimModule module("Wedge 2", "OMVELA-RX-0003");
  // A demo module's, whose unit's power switch it carries.
  bool powered = true;
  const UnitPower power = [&](bool on) { powered = on; };
  while (!rest.empty()) {
    auto header_end = find_header_end(rest);
    if (!header_end) break;
    auto header = rest.substr(0, *header_end);
    // An import whose length is not told plainly is refused unread.
    auto length = request_body_length(header);
    if (!length) {
      rest.remove_prefix(header.size());
      continue;
    }
    auto body = rest.substr(*header_end, *length);
    rest.remove_prefix(header.size() + body.size());
    const bool was = powered;
    auto reply = answer_module_request(module, header, body, power);
    if (!reply) continue;
    check(reply->starts_with("HTTP/1.1 200 OK\r\n") || reply->starts_with("HTTP/1.1 404 Not Found\r\n"));
    // The switch moves only with the answer that says where it now stands.
    if (powered != was) check(reply->ends_with(powered ? "\r\n\r\non" : "\r\n\r\noff"));
    check(module.profiles.size() <= kMaxProfiles);
  }
  // Whatever was imported, every record the module serves still reads as XML.
  const std::pair<std::string_view, std::string_view> reads[] = {
      {"GET", "/ajax/fs/config.xml"}, {"POST", "/export/config"}, {"POST", "/export/status"}};
  for (auto [method, path] : reads) {
    auto answer = route_module_request(module, method, path, "");
    check(answer.has_value() && omvela::xpico::parse_module_xml(*answer).has_value());
  }
  return 0;
}
