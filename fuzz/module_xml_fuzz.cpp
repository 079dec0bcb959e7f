// Feeds arbitrary module answers to every reader of the module's XML records: the
// status and configuration exports, the unit-name file, the scan results, and the
// one-line text an error page is shown as.
#include "client/src/xpico/name_file.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/scan.hpp"
#include "client/src/xpico/status.hpp"
#include "client/src/xpico/xml.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace omvela::xpico;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Error pages reach the user as one short line, whatever the module wrote.
  auto line = answer_text(text);
  check(line.find('\n') == std::string::npos && line.size() <= 200 * 4 + 3);

  auto doc = parse_module_xml(text);
  if (!doc) return 0;
  (void)wlan_status_from(*doc);
  auto ap = ap_config_from(*doc);
  (void)ap_security(ap);
  (void)saved_networks_from(*doc);
  if (auto build = item_value(*doc, "statusitem", "Build Date")) (void)tidy_text(*build);
  (void)item_value(*doc, "statusitem", "Channel");
  (void)collect_scan_results(*doc);

  // The unit-name file: what was read is written back on a rename, and that text
  // must read as the same record.
  DeviceConfig config{child_text(*doc, "name"), child_text(*doc, "sample")};
  auto again = parse_module_xml(name_file_text(config));
  check(again.has_value());
  check(child_text(*again, "name") == config.name && child_text(*again, "sample") == config.delay_unit);

  // The name as shown is one a rename takes, and it reads back as itself: joiners and
  // selectors it keeps stand where they belong.
  const auto shown = tidy_unit_name(config.name);
  check(check_unit_name(shown).has_value() && tidy_unit_name(shown) == shown);
  return 0;
}
