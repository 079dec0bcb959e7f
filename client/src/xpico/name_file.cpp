#include "client/src/xpico/name_file.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/xml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace omvela::xpico {

namespace asio = boost::asio;

std::vector<Written> name_file_values(const DeviceConfig& config) {
  constexpr std::string_view kKeeps = "the Wi-Fi module accepted the new name but keeps";
  return {
      Written{"name", "", config.name, "name", Judge::Name, std::string(kKeeps), {}, {}, {}},
      Written{"sample", "", config.delay_unit, "delay unit", Judge::Text,
              "the Wi-Fi module accepted the new name but its delay unit now reads", {}, {}, {}},
  };
}

std::string name_file_text(const DeviceConfig& config) {
  std::string body;
  for (const auto& v : name_file_values(config)) {
    // The name as given, in a character-data section; the other values escaped.
    body += v.judge == Judge::Name ? fmt::format("<{0}><![CDATA[{1}]]></{0}>", v.item, cdata_escape(v.text))
                                   : fmt::format("<{0}>{1}</{0}>", v.item, xml_escape(v.text));
  }
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><xml>{}</xml>)", body);
}

Result<void> check_unit_name(std::string_view name) {
  if (const auto fault = xml_name_fault(name, true)) {
    if (!fault->utf8) return fail(Error::other("a unit name must be UTF-8 text"));
    return fail(Error::other(fmt::format(
        "a unit name cannot contain U+{:04X}: the Wi-Fi module's name file could not be read back",
        static_cast<std::uint32_t>(fault->character))));
  }
  for (std::size_t i = 0, length = 0; i < name.size(); i += length) {
    char32_t c = 0;
    length = decode_utf8(name, i, c);
    if (is_direction_control(c)) {
      return fail(Error::other(fmt::format(
          "a unit name cannot contain U+{:04X}: a direction control makes a name show as another",
          static_cast<std::uint32_t>(c))));
    }
    // After the direction controls, which are default-ignorable too but say more. The
    // joiners and selectors that a script or an emoji needs where they stand are part of
    // the name: without them a Persian word or a ZWJ emoji is written wrong.
    if (is_default_ignorable(c) && !joiner_in_place(name, i)) {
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

namespace {

// The characters of valid UTF-8 for which `drop` holds left out.
template <class Drop>
std::string without(std::string_view text, Drop drop) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    char32_t c = 0;
    length = decode_utf8(text, i, c);
    if (length == 0) {
      length = 1;  // not from clean_text, then: the byte goes
      continue;
    }
    if (!drop(text, i, c)) out.append(text, i, length);
  }
  return out;
}

// Joiners and selectors that do not stand where they are needed left out, each judged
// among the characters as they stand in `text`.
std::string without_misplaced_joiners(std::string_view text) {
  return without(text, [](std::string_view t, std::size_t at, char32_t c) {
    return is_default_ignorable(c) && !joiner_in_place(t, at);
  });
}

bool never_shown(char32_t c) { return c == 0xFFFE || c == 0xFFFF || is_default_ignorable(c); }

// The start of a cleaned name up to its first kUnitNameMaxChars + 1 characters that
// are always kept: what is shown lies before the last of them, and everything a
// joiner there is judged by too, so a module's megabytes of name are not walked whole.
std::string_view within_reach(std::string_view clean) {
  std::size_t kept = 0;
  for (std::size_t i = 0, length = 0; i < clean.size(); i += length) {
    char32_t c = 0;
    length = std::max<std::size_t>(decode_utf8(clean, i, c), 1);
    if (!never_shown(c) && ++kept > kUnitNameMaxChars) return clean.substr(0, i + length);
  }
  return clean;
}

}  // namespace

std::string tidy_unit_name(std::string_view name) {
  const auto clean = clean_text(name, LineBreaks::Keep);
  // What no place allows goes first, so that a joiner is judged by the characters that
  // are shown around it.
  const auto shown = without(within_reach(clean), [](std::string_view, std::size_t, char32_t c) {
    return never_shown(c) && !is_joiner(c);
  });
  auto out = std::string(first_chars(without_misplaced_joiners(shown), kUnitNameMaxChars));
  // The cut may have taken what followed a joiner at the end; and a joiner left out
  // changes its neighbours' places, so until nothing more goes.
  for (auto again = without_misplaced_joiners(out); again.size() != out.size(); again = without_misplaced_joiners(out)) {
    out = std::move(again);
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

asio::awaitable<Result<std::string>> read_name_back(const XpicoClient& client, const DeviceConfig& written) {
  auto file = co_await read_name_file(client);
  if (!file) {
    co_return fail(Error::other(fmt::format("reading the name back from the Wi-Fi module: {}", to_string(file.error()))));
  }
  // The file as read, by the keys its values are written under.
  Exported kept;
  for (auto& v : name_file_values(*file)) kept.emplace(v.key(), std::move(v.text));
  if (auto held = compare_written(name_file_values(written), kept, client.secrets()); !held) co_return fail(held.error());
  co_return std::move(file->name);
}

}  // namespace omvela::xpico
