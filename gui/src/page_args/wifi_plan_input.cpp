/*
 * Reads the page's Wi-Fi change from JSON into plain structs and stops at the first value that
 * does not fit. Both structs may arrive as an object with named keys or as an array with values in
 * key order; either way each value is read by its index, through one switch per struct. What the
 * values mean together is not judged here but in `check_wifi_plan`.
 */
#include "gui/src/page_args/wifi_plan_input.hpp"

#include <array>
#include <string_view>

namespace omvela::app {

namespace {

constexpr std::string_view kFewer = "fewer elements in array";

// Built on first use and kept, as the text is needed for refusals only.
const std::string& network_keys() {
  static const std::string text = one_of({"ssid", "passphrase", "open"});
  return text;
}

const std::string& plan_keys() {
  static const std::string text =
      one_of({"networks", "add", "forget", "apPassphrase", "apOpen", "apSsid", "restart"});
  return text;
}

// Stores what `read` gives in `out`, or hands the refusal on.
template <class T, class R>
std::optional<std::string> take(T& out, R&& read) {
  // No result means stored, a text means refused; `out` changes only on success.
  auto r = read;
  if (!r) return std::move(r.error());
  out = std::move(*r);
  return std::nullopt;
}

// The five optional keys of a plan take null as "not given".
template <class T, class F>
Read<std::optional<T>> optional_of(const Json& v, F&& read) {
  // Null is a successful read of an empty optional, so it does not end as a refusal.
  if (v.is_null()) return std::optional<T>();
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

Read<std::vector<NetworkInput>> read_networks(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<NetworkInput> out;
  for (const Json& e : v) {
    auto n = read_network_input(e);
    if (!n) return std::unexpected(std::move(n.error()));
    out.push_back(std::move(*n));
  }
  return out;
}

// Field `index` of a network, in key order.
std::optional<std::string> network_field(NetworkInput& n, std::size_t index, const Json& v) {
  switch (index) {
    case 0: return take(n.ssid, read_text(v));
    case 1: return take(n.passphrase, read_text(v));
    default: return take(n.open, read_bool(v));
  }
}

// The case numbers are positions in `kPlanKeys`; a key added or moved there has to move here too,
// or values land in the wrong field. `apOpen` and `restart` go straight to `read_bool`, which
// refuses null.
std::optional<std::string> plan_field(WifiPlanInput& p, std::size_t index, const Json& v) {
  switch (index) {
    case 0: return take(p.networks, optional_of<std::vector<NetworkInput>>(v, read_networks));
    case 1: return take(p.add, optional_of<NetworkInput>(v, read_network_input));
    case 2: return take(p.forget, optional_of<std::string>(v, read_text));
    case 3: return take(p.ap_passphrase, optional_of<std::string>(v, read_text));
    case 4: return take(p.ap_open, read_bool(v));
    case 5: return take(p.ap_ssid, optional_of<std::string>(v, read_text));
    default: return take(p.restart, read_bool(v));
  }
}

// The order matters twice: it gives the index for `network_field` and the positions of the array
// form.
constexpr std::array<std::string_view, 3> kNetworkKeys = {"ssid", "passphrase", "open"};
constexpr std::array<std::string_view, 7> kPlanKeys = {"networks", "add",    "forget", "apPassphrase",
                                                       "apOpen",   "apSsid", "restart"};

template <std::size_t N>
std::optional<std::size_t> key_index(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == key) return i;
  return std::nullopt;
}

}  // namespace

Read<NetworkInput> read_network_input(const Json& v) {
  NetworkInput n;
  if (v.is_object()) {
    bool has_ssid = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
      const auto i = key_index(kNetworkKeys, it.key());
      if (!i) return unknown_field(it.key(), network_keys());
      if (auto refused = network_field(n, *i, it.value())) return std::unexpected(std::move(*refused));
      // Only the key's presence counts; an empty name passes here.
      has_ssid |= *i == 0;
    }
    if (!has_ssid) return missing_field("ssid");
    return n;
  }
  if (v.is_array()) {
    // One element is enough: ["Stage"] reads as that ssid with an empty passphrase and `open`
    // false.
    if (v.empty()) return invalid_length(0, "struct NetworkInput with 3 elements");
    if (v.size() > kNetworkKeys.size()) return invalid_length(v.size(), kFewer);
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto refused = network_field(n, i, v[i])) return std::unexpected(std::move(*refused));
    return n;
  }
  return invalid_type(v, "struct NetworkInput");
}

// No key is required, so {} and [] both give the defaults, with `restart` true; [null, null,
// "Stage"] sets only `forget`.
Read<WifiPlanInput> read_wifi_plan_input(const Json& v) {
  WifiPlanInput p;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const auto i = key_index(kPlanKeys, it.key());
      if (!i) return unknown_field(it.key(), plan_keys());
      if (auto refused = plan_field(p, *i, it.value())) return std::unexpected(std::move(*refused));
    }
    return p;
  }
  if (v.is_array()) {
    if (v.size() > kPlanKeys.size()) return invalid_length(v.size(), kFewer);
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto refused = plan_field(p, i, v[i])) return std::unexpected(std::move(*refused));
    return p;
  }
  return invalid_type(v, "struct WifiPlanInput");
}

}  // namespace omvela::app
