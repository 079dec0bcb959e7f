#include "client/src/xpico/name_file.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/xml.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace omvela::xpico {

namespace asio = boost::asio;

std::string name_file_text(const DeviceConfig& config) {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><xml><name><![CDATA[{}]]></name><sample>{}</sample></xml>)",
                     cdata_escape(config.name), xml_escape(config.delay_unit));
}

Result<void> check_unit_name(std::string_view name) {
  if (const auto fault = xml_name_fault(name, true)) {
    if (!fault->utf8) return fail(Error::other("a unit name must be UTF-8 text"));
    return fail(Error::other(fmt::format(
        "a unit name cannot contain U+{:04X}: the Wi-Fi module's name file could not be read back",
        static_cast<std::uint32_t>(fault->character))));
  }
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    i += decode_utf8(name, i, c);
    if (is_direction_control(c)) {
      return fail(Error::other(fmt::format(
          "a unit name cannot contain U+{:04X}: a direction control makes a name show as another",
          static_cast<std::uint32_t>(c))));
    }
    // After the direction controls, which are default-ignorable too but say more.
    if (is_default_ignorable(c)) {
      return fail(Error::other(
          fmt::format("a unit name cannot hold an invisible character (U+{:04X})", static_cast<std::uint32_t>(c))));
    }
    // DEL and the C1 controls: XML takes them, but no face shows them.
    if (is_control(c) && c >= 0x7F) {
      return fail(Error::other(fmt::format("a unit name cannot contain U+{:04X}: a control character is never shown",
                                           static_cast<std::uint32_t>(c))));
    }
  }
  if (const auto n = char_count(name); n > kUnitNameMaxChars) {
    return fail(Error::other(fmt::format("a unit name has at most {} characters (this one has {})", kUnitNameMaxChars, n)));
  }
  return {};
}

std::string tidy_unit_name(std::string_view name) {
  const auto clean = clean_text(name, LineBreaks::Keep);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < clean.size() && kept < kUnitNameMaxChars;) {
    char32_t c = 0;
    const std::size_t length = decode_utf8(clean, i, c);
    if (c != 0xFFFE && c != 0xFFFF && !is_default_ignorable(c)) {
      out.append(clean, i, length);
      ++kept;
    }
    i += length;
  }
  return std::string(trim_space(out));
}

asio::awaitable<Result<DeviceConfig>> read_name_file(const XpicoClient& client) {
  auto text = co_await request_text(client, "GET", kNameFileReadPath, {}, std::nullopt, client.options().name_file);
  if (!text) co_return fail(text.error());
  auto doc = parse_module_xml(*text);
  if (!doc) co_return fail(doc.error());
  co_return DeviceConfig{tidy_unit_name(child_text(*doc, "name")), child_text(*doc, "sample")};
}

asio::awaitable<Result<void>> write_name_file(const XpicoClient& client, const DeviceConfig& config) {
  auto text = co_await request_text(client, "PUT", kNameFileWritePath, name_file_text(config), kFormType,
                                    client.options().name_file);
  if (!text) co_return fail(text.error());
  co_return Result<void>{};
}

}  // namespace omvela::xpico
