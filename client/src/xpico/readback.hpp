#pragma once
// A write held to what the module exports afterwards, value by value. A module answers
// every write 200 whatever it made of it: it may keep its old record, take part of the
// new one, or drop a value; so every value a write carries is looked up in the record
// read back and judged, and one the export does not show is said so, never taken as
// made. The records a write sends are built from the same values (see `Written`), so a
// value added to a record is compared as soon as it is written.
#include "client/src/lib/error.hpp"

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::xpico {

class SecretFilter;

// How a value the module exports is held to the one written.
enum class Judge : std::uint8_t {
  Text,    // the same text
  Name,    // a unit's name, read as every unit name is read (`tidy_unit_name`)
  Flag,    // on ("Enabled", in any letter case) or off (anything else)
  Suite,   // a security suite, by what its spelling means (`suite_kind`)
  Words,   // the same words in any order and letter case ("CCMP TKIP")
  Secret,  // a passphrase: a module shows at most that it keeps one
};

// One value a write carries.
struct Written {
  std::string item;  // the record item ("Basic", "SSID"; "name" in the unit-name file)
  std::string name;  // the value's name in the item ("Network Name"); empty: the item's one value
  std::string text;  // as meant, before any escaping
  // As the user knows it ("network name"); empty for a value every record carries alike,
  // which the module may spell its own way and which is not compared.
  std::string label;
  Judge judge = Judge::Text;
  // Told when the export shows another value: the value read back follows, quoted (a
  // Secret's sentence stands alone: the module kept no passphrase).
  std::string differs;
  // Told in place of `differs` when a Suite reads back open.
  std::string differs_open;
  // Told when the export does not show the value at all. Empty: the write stands, and
  // the value is told as one the module does not show.
  std::string absent;
  // A Flag read back told in words ({"visible", "hidden"}) instead of quoted.
  std::optional<std::array<std::string_view, 2>> flag_words;

  // "Basic/Network Name"; the item alone for its one value.
  std::string key() const { return name.empty() ? item : item + "/" + name; }
};

// The values of one record as the module exports it, by `Written::key`.
using Exported = std::map<std::string, std::string, std::less<>>;

// The values of one exported `configgroup`: each `configitem`'s `value` children by
// item and value name (a `value` without a name by its item alone; an item without
// `value` children by its own text), the first of each key kept, texts trimmed.
Exported exported_values(const pugi::xml_node& group);

// What a write's read-back told, by label, in the record's order.
struct ReadBack {
  std::vector<std::string> checked;  // read back as written
  std::vector<std::string> unshown;  // not in the export, or in a spelling that tells nothing
  std::vector<std::string> secret;   // passphrases: a module never shows one
  bool operator==(const ReadBack&) const = default;
};

// Every compared value of `written` held to `exported`. The first that reads back
// otherwise, or a value that must show and does not, is the error. Values shown in it
// are the module's, made fit to show and passed through `secrets`.
Result<ReadBack> compare_written(const std::vector<Written>& written, const Exported& exported,
                                 const SecretFilter* secrets);

}  // namespace omvela::xpico
