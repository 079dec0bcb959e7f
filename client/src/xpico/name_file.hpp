#pragma once
// The unit's name lives in a small XML file on its Wi-Fi module, beside the unit in
// which delays are shown. A rename reads the file and writes it back whole.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace omvela::xpico {

struct DeviceConfig {
  std::string name;
  std::string delay_unit;  // the file's `sample` element, kept as read
  bool operator==(const DeviceConfig&) const = default;
};

inline constexpr std::string_view kNameFileReadPath = "/ajax/fs/config.xml";
inline constexpr std::string_view kNameFileWritePath = "/fs/config.xml";

// The file's exact text for a record.
std::string name_file_text(const DeviceConfig& config);

// A new name must be UTF-8 text that an XML file can hold: with a character XML
// forbids the module's file would no longer parse, and every later read and rename
// of that unit would fail.
Result<void> check_unit_name(std::string_view name);

boost::asio::awaitable<Result<DeviceConfig>> read_name_file(const XpicoClient& client);
boost::asio::awaitable<Result<void>> write_name_file(const XpicoClient& client, const DeviceConfig& config);

}  // namespace omvela::xpico
