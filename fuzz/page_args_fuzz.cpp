// Feeds arbitrary JSON to the readers of what the page sends (the `apply` action, the
// `wifi_apply` plan with its networks) and to the plan check: every value is read or
// refused with a message the page can be sent, and every plan that passes the check
// passes the Wi-Fi client's own check too.
#include "gui/src/records/json_depth.hpp"
#include "gui/src/page_args/action.hpp"
#include "gui/src/page_args/wifi_plan_input.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using omvela::app::Json;

void check(bool ok) {
  if (!ok) std::abort();
}

// A refusal travels to the page as a JSON string: it must be text JSON can hold.
void check_message(const std::string& message) {
  check(!message.empty());
  Json(message).dump();  // throws, and so fails the run, on text that is not UTF-8
}

template <class T>
void check_read(const omvela::app::Read<T>& r) {
  if (!r) check_message(r.error());
}

void read_all(const Json& v) {
  check_read(omvela::app::read_action(v));
  check_read(omvela::app::read_network_input(v));
  auto input = omvela::app::read_wifi_plan_input(v);
  check_read(input);
  if (!input) return;
  auto plan = omvela::app::check_wifi_plan(*input);
  if (!plan) return check_message(plan.error());
  check(plan->check().has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The bridge refuses such a message before it is read, as here.
  if (omvela::json_depth_refusal(text)) return 0;
  Json v = Json::parse(text, nullptr, false);
  if (!v.is_discarded()) {
    read_all(v);
    return 0;
  }
  // Not JSON: the bytes as a text in each place one goes, as a caller holding a Json
  // value could pass them, whatever their encoding.
  const std::string raw(text);
  read_all(Json{{"type", raw}, {"value", raw}});
  read_all(Json::array({raw, raw, raw}));
  read_all(Json{{"ssid", raw}, {"passphrase", raw}});
  read_all(Json{{"forget", raw}, {"apSsid", raw}, {"apPassphrase", raw}});
  read_all(Json{{raw, raw}});
  return 0;
}
