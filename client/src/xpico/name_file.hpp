#pragma once
// The unit's name lives in a small XML file on its Wi-Fi module, beside the unit in
// which delays are shown. A rename reads the file and writes it back whole.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"
#include "client/src/xpico/readback.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::xpico {

struct DeviceConfig {
  std::string name;
  std::string delay_unit;  // the file's `sample` element, kept as read
  bool operator==(const DeviceConfig&) const = default;
};

inline constexpr std::string_view kNameFileReadPath = "/ajax/fs/config.xml";
inline constexpr std::string_view kNameFileWritePath = "/fs/config.xml";

// The file's values, in the order written: the name (in a character-data section, so
// "&" and "<" stay as given) and the delay unit.
std::vector<Written> name_file_values(const DeviceConfig& config);

// The file's exact text for a record.
std::string name_file_text(const DeviceConfig& config);

// The most characters a unit's name has: as many as the app's name field takes.
inline constexpr std::size_t kUnitNameMaxChars = 40;

// A new name must be UTF-8 text that an XML file can hold: with a character XML
// forbids the module's file would no longer parse, and every later read and rename
// of that unit would fail. Nor may it hold a direction control (`is_direction_control`),
// which shows one name as another ("evil" as "live") on the board and in alerts, nor a
// character that shows as nothing (`is_default_ignorable`: a soft hyphen, a zero-width
// character, a Hangul filler, a variation selector, a tag), with which two units carry
// names that look the same, nor DEL or a C1 control, which no face shows, or be longer
// than kUnitNameMaxChars. The joiners and emoji selectors that a script or an emoji
// needs where they stand (`joiner_in_place`) are the exception: they change how the name
// is drawn, so a name with them does not look like the name without.
Result<void> check_unit_name(std::string_view name);

// A name as a module keeps it, made fit to show: cleaned (`clean_text`, tab and line
// breaks kept), the other characters check_unit_name refuses dropped (joiners and
// selectors only where they are not in place, so a name this app wrote reads back as
// written), white space at the ends trimmed, and the rest cut to kUnitNameMaxChars
// characters. A module's file may hold anything its own web page or another tool wrote
// there.
std::string tidy_unit_name(std::string_view name);

// The file as the module has it, its name passed through tidy_unit_name.
boost::asio::awaitable<Result<DeviceConfig>> read_name_file(const XpicoClient& client);
boost::asio::awaitable<Result<void>> write_name_file(const XpicoClient& client, const DeviceConfig& config);

// The file read again after a write of `written`. A module answers a write 200 whatever
// it made of it ("Write failed: file system is read-only" among them), so only the file
// read back tells whether the rename took, and whether the other value survived it.
// The name as the module keeps it (read_name_file's), or an error that says which value
// it keeps.
boost::asio::awaitable<Result<std::string>> read_name_back(const XpicoClient& client, const DeviceConfig& written);

}  // namespace omvela::xpico
