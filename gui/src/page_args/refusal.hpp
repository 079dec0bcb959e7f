#pragma once
// The reader's side of page arguments: each refusal is one message in one of six
// fixed forms, naming what was found and what was expected, so the page (and whoever
// reads its log) sees exactly which value was wrong.
#include "gui/src/app/host.hpp"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace omvela::app {

// A value read from the page, or the refusal message.
template <class T>
using Read = std::expected<T, std::string>;

// What a value is, as refusals name it: "null", "boolean `true`", "integer `5`",
// "floating point `4800.0`", "string \"abc\"", "sequence", "map".
std::string describe(const Json& v);

// "one of `a`, `b`, `c`"
std::string one_of(std::initializer_list<std::string_view> names);

std::unexpected<std::string> missing_field(std::string_view key);
std::unexpected<std::string> unknown_field(std::string_view key, std::string_view expected);
std::unexpected<std::string> unknown_variant(std::string_view text, std::string_view expected);
std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected);
std::unexpected<std::string> invalid_value(std::string_view found, std::string_view expected);
std::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected);

// Readers of one value. A text must be valid UTF-8: whatever we pass on to a unit or a
// module, or put in a message, is text the page and the module can show.
Read<std::string> read_text(const Json& v);          // expected "a string"
Read<bool> read_bool(const Json& v);                 // expected "a boolean"
// A JSON integer from `lowest` to `highest`; `type` names the width ("u8", "i8", "u32").
Read<std::int64_t> read_integer(const Json& v, std::int64_t lowest, std::int64_t highest, std::string_view type);

}  // namespace omvela::app
