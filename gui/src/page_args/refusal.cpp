/*
 * Reads single JSON values strictly and words the refusals when one does not fit. A reader checks
 * the JSON type first and the content after it, so a wrong type and an unfit value give different
 * messages. The message builders join what was found, often worded by `describe`, to what was
 * expected, and hand the text back as the error of a `Read`.
 */
#include "gui/src/page_args/refusal.hpp"

#include "client/src/lib/text.hpp"

#include <charconv>
#include <cmath>

namespace omvela::app {

namespace {

// Steps from one decoded sequence to the next; a length of 0 from `decode_utf8` marks a bad
// sequence, and returning there also keeps the loop from standing still. Empty text is valid.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// A double as short as reads back the same, the way the page (or a tool) writes it:
// "4800.0", "0.5", "1e308", "1.5e-7", never the 309 digits of 1e308 in full; ".0"
// after a whole number written without an exponent.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "?";
  std::string s(buf, end);
  const auto e = s.find('e');
  // 4800 becomes 4800.0, while 0.5 already has its point and stays.
  if (e == std::string::npos) return s.find('.') == std::string::npos ? s + ".0" : s;
  // "1e+308" as 1e308, "1.5e-07" as 1.5e-7.
  std::string exponent = s.substr(e + 1);
  const bool minus = exponent.starts_with('-');
  // Drops the sign and the padding zeros together, so the sign has to be noted first: "-07" leaves
  // "7" and the minus is put back below.
  exponent.erase(0, exponent.find_first_not_of("+-0"));
  return s.substr(0, e + 1) + (minus ? "-" : "") + exponent;
}

std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    // Bad bytes are replaced here, so even a text refused for its encoding can be quoted in the
    // message.
    case Json::value_t::string: return "string " + omvela::quoted(lossy_utf8(v.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

std::string one_of(std::initializer_list<std::string_view> names) {
  std::string out = "one of ";
  bool first = true;
  for (auto n : names) {
    if (!first) out += ", ";
    first = false;
    out += '`';
    out += n;
    out += '`';
  }
  return out;
}

std::unexpected<std::string> missing_field(std::string_view key) {
  return refuse("missing field `" + std::string(key) + "`");
}

// The key comes from the page and may hold any bytes, hence the cleaning; `expected` is used as it
// stands.
std::unexpected<std::string> unknown_field(std::string_view key, std::string_view expected) {
  return refuse("unknown field `" + lossy_utf8(key) + "`, expected " + std::string(expected));
}

std::unexpected<std::string> unknown_variant(std::string_view text, std::string_view expected) {
  return refuse("unknown variant `" + lossy_utf8(text) + "`, expected " + std::string(expected));
}

std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return refuse("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

std::unexpected<std::string> invalid_value(std::string_view found, std::string_view expected) {
  return refuse("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

std::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
  return refuse("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Read<std::string> read_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  const auto& s = v.get_ref<const std::string&>();
  if (!valid_utf8(s)) return invalid_value(describe(v), "a string of valid UTF-8");
  return s;
}

Read<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Read<std::int64_t> read_integer(const Json& v, std::int64_t lowest, std::int64_t highest, std::string_view type) {
  // Asked first because nlohmann's `is_number_integer` is true for unsigned values too.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // A negative `highest` would turn into a huge number in the cast, so it is tested first. With
    // `highest` 255 and type "u8", 300 gives "invalid value: integer `300`, expected u8".
    if (highest < 0 || u > static_cast<std::uint64_t>(highest)) return invalid_value(describe(v), type);
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < lowest || i > highest) return invalid_value(describe(v), type);
    return i;
  }
  // Whole floats too: the page sends integers, and 4800.0 is not one.
  return invalid_type(v, type);
}

}  // namespace omvela::app
