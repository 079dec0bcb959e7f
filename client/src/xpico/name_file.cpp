#include "client/src/xpico/name_file.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/xml.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace omvela::xpico {

namespace asio = boost::asio;

namespace {

// The characters XML 1.0 allows nowhere in a document, character data included.
bool xml_forbids(char32_t cp) {
  return (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

std::string name_file_text(const DeviceConfig& config) {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><xml><name><![CDATA[{}]]></name><sample>{}</sample></xml>)",
                     cdata_escape(config.name), xml_escape(config.delay_unit));
}

Result<void> check_unit_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t length = decode_utf8(name, i, cp);
    if (length == 0) return fail(Error::other("a unit name must be UTF-8 text"));
    if (xml_forbids(cp)) {
      return fail(Error::other(fmt::format(
          "a unit name cannot contain U+{:04X}: the Wi-Fi module's name file could not be read back",
          static_cast<std::uint32_t>(cp))));
    }
    i += length;
  }
  return {};
}

asio::awaitable<Result<DeviceConfig>> read_name_file(const XpicoClient& client) {
  auto text = co_await request_text(client, "GET", kNameFileReadPath, {}, std::nullopt, client.options().name_file);
  if (!text) co_return fail(text.error());
  auto doc = parse_module_xml(*text);
  if (!doc) co_return fail(doc.error());
  co_return DeviceConfig{child_text(*doc, "name"), child_text(*doc, "sample")};
}

asio::awaitable<Result<void>> write_name_file(const XpicoClient& client, const DeviceConfig& config) {
  auto text = co_await request_text(client, "PUT", kNameFileWritePath, name_file_text(config), kFormType,
                                    client.options().name_file);
  if (!text) co_return fail(text.error());
  co_return Result<void>{};
}

}  // namespace omvela::xpico
