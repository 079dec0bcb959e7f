#include "cli/src/wifi/plan_toml.hpp"

#include "client/src/lib/text.hpp"

#include <fmt/format.h>
#include "cli/src/wifi/toml.hpp"

#include <algorithm>
#include <cctype>
#include <span>
#include <tuple>

namespace omvela::cli {
namespace {

// A fault found in the file: where it is, the message, and the key it concerns.
struct Fault {
  toml::source_position begin;
  toml::source_position end;  // on another line, or not after begin: one marker
  std::string message;
  std::string key;  // empty when unknown
};

using Check = std::optional<Fault>;

Fault fault_at(const toml::source_region& where, std::string message, std::string key) {
  return Fault{where.begin, where.end, std::move(message), std::move(key)};
}

bool contains_word(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it != text.end();
}

// Keys and lines that may carry a password are never echoed back: a report ends up on
// a screen, in a terminal's scroll-back or pasted into a support request.
bool may_hold_secret(std::string_view text) {
  for (std::string_view word : {"pass", "psk", "secret", "key"}) {
    if (contains_word(text, word)) return true;
  }
  return false;
}

// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more.
std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// What was found instead of the expected value, as the report words it. A password's
// value is described by its type alone.
std::string found(const toml::node& node, bool hide_value) {
  auto shown = [&](std::string_view kind, const std::string& value) {
    return hide_value ? std::string(kind) : fmt::format("{} `{}`", kind, value);
  };
  switch (node.type()) {
    case toml::node_type::string:
      return hide_value ? "string" : fmt::format("string {}", omvela::quoted(node.as_string()->get()));
    case toml::node_type::integer:
      return shown("integer", fmt::format("{}", node.as_integer()->get()));
    case toml::node_type::floating_point:
      return shown("floating point", fmt::format("{}", node.as_floating_point()->get()));
    case toml::node_type::boolean:
      return shown("boolean", node.as_boolean()->get() ? "true" : "false");
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    default:
      return "date-time";
  }
}

Fault wrong_type(const toml::node& node, std::string_view key, std::string_view expected) {
  bool secret = may_hold_secret(key);
  return fault_at(node.source(), fmt::format("invalid type: {}, expected {}", found(node, secret), expected),
                  std::string(key));
}

// A table's entries in the order they stand in the file; the reader keeps them sorted
// by name, but the first fault met reading top to bottom is the one to report.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
  // Names are unique within a table, so a tie of places falls to the name, as in the
  // table's own order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    auto pa = a.first->source().begin;
    auto pb = b.first->source().begin;
    return std::tuple(pa.line, pa.column, a.first->str()) < std::tuple(pb.line, pb.column, b.first->str());
  });
  return entries;
}

Check unknown_field(const toml::key& key, std::span<const std::string_view> expected) {
  return fault_at(key.source(), fmt::format("unknown field `{}`, expected {}", key.str(), name_list(expected)),
                  std::string(key.str()));
}

Check read_string(const toml::node& node, std::string_view key, std::string& out) {
  auto* s = node.as_string();
  if (!s) return wrong_type(node, key, "a string");
  out = s->get();
  return std::nullopt;
}

template <class E>
Check read_word(const toml::node& node, std::string_view key, E& out) {
  if (node.is_table()) return wrong_type(node, key, "a string");
  auto* s = node.as_string();
  if (!s) return fault_at(node.source(), "wanted string or table", std::string(key));
  auto value = parse_value_word<E>(s->get());
  if (!value) {
    return fault_at(node.source(),
                    fmt::format("unknown variant `{}`, expected {}", s->get(), name_list(listed_words<E>())),
                    std::string(key));
  }
  out = *value;
  return std::nullopt;
}

Check read_network(const toml::node& node, NetworkEntry& entry) {
  static constexpr std::string_view kKeys[] = {"ssid", "passphrase", "security", "encryption"};
  auto* table = node.as_table();
  if (!table) return wrong_type(node, "network", "struct NetworkEntry");
  bool has_ssid = false;
  for (auto [key, value] : in_file_order(*table)) {
    std::string_view name = key->str();
    Check c;
    if (name == "ssid") {
      c = read_string(*value, name, entry.ssid);
      has_ssid = true;
    } else if (name == "passphrase") {
      c = read_string(*value, name, entry.passphrase);
    } else if (name == "security") {
      c = read_word(*value, name, entry.security);
    } else if (name == "encryption") {
      c = read_word(*value, name, entry.encryption.emplace());
    } else {
      c = unknown_field(*key, kKeys);
    }
    if (c) return c;
  }
  if (!has_ssid) return fault_at(table->source(), "missing field `ssid`", "network");
  return std::nullopt;
}

Check read_access_point(const toml::node& node, AccessPointEntry& entry) {
  static constexpr std::string_view kKeys[] = {"passphrase", "open"};
  auto* table = node.as_table();
  if (!table) return wrong_type(node, "access_point", "struct AccessPointEntry");
  for (auto [key, value] : in_file_order(*table)) {
    std::string_view name = key->str();
    Check c;
    if (name == "passphrase") {
      c = read_string(*value, name, entry.passphrase.emplace());
    } else if (name == "open") {
      if (auto* b = value->as_boolean()) {
        entry.open = b->get();
      } else {
        c = wrong_type(*value, name, "a boolean");
      }
    } else {
      c = unknown_field(*key, kKeys);
    }
    if (c) return c;
  }
  return std::nullopt;
}

Check read_file(const toml::table& root, WifiFile& file) {
  static constexpr std::string_view kKeys[] = {"network", "access_point"};
  for (auto [key, value] : in_file_order(root)) {
    std::string_view name = key->str();
    if (name == "network") {
      auto* list = value->as_array();
      if (!list) return wrong_type(*value, name, "a sequence");
      for (const auto& element : *list) {
        if (auto c = read_network(element, file.network.emplace_back())) return c;
      }
    } else if (name == "access_point") {
      if (auto c = read_access_point(*value, file.access_point.emplace())) return c;
    } else {
      return unknown_field(*key, kKeys);
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Calls `f(i, c, first, in_string)` for each character of the file that is neither a
// blank nor inside a string or a comment, and for every line end (`in_string`: the
// line end lies inside a multi-line string); `first`: the first such character of its
// line. Stops when `f` returns false.
template <class F>
void each_code_char(std::string_view text, F f) {
  std::string_view in_long;  // the closing delimiter of a multi-line string
  bool line_begins = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      line_begins = true;
      if (!f(i, c, false, !in_long.empty())) return;
      continue;
    }
    if (!in_long.empty()) {
      if (in_long == "\"\"\"" && c == '\\') {
        ++i;
        if (i < text.size() && text[i] == '\n') --i;
      } else if (text.substr(i, 3) == in_long) {
        i += 2;
        in_long = {};
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    bool first = line_begins;
    line_begins = false;
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (text.substr(i, 3) == "\"\"\"" || text.substr(i, 3) == "'''") {
      in_long = text.substr(i, 3);
      i += 2;
    } else if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
        if (c == '"' && text[i] == '\\') ++i;
      }
      if (i < text.size() && text[i] == '\n') --i;
    } else if (!f(i, c, first, false)) {
      return;
    }
  }
}

// The line (counted from 1) on which the statement around `line` begins: a value may
// run over several lines (a multi-line string, an array), and its key stands on the
// first of them.
std::size_t statement_start(std::string_view text, std::size_t line) {
  std::size_t current = 1, start = 1;
  int depth = 0;        // open [ and { inside a value
  bool header = false;  // in a table header, whose brackets close on its own line
  if (line <= 1) return start;
  each_code_char(text, [&](std::size_t, char c, bool first, bool in_string) {
    if (c == '\n') {
      ++current;
      header = false;
      if (!in_string && depth == 0) start = current;
      return current < line;
    }
    if (header) return true;
    if ((c == '[' && !(first && depth == 0)) || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '[' && first) {
      header = true;
    }
    return true;
  });
  return start;
}

// toml++ builds a table for every part of a dotted key and walks and frees them by
// recursion: a key of a hundred thousand parts overflows the stack. A plan file has
// no dotted key at all, so a file with more dots outside its strings than any plan
// could hold is refused before it is parsed.
constexpr std::size_t kMostDots = 256;

Check nesting_fault(std::string_view text) {
  std::size_t dots = 0, line = 1, line_start = 0;
  Check fault;
  each_code_char(text, [&](std::size_t i, char c, bool, bool) {
    if (c == '\n') {
      ++line;
      line_start = i + 1;
      return true;
    }
    if (c != '.' || ++dots <= kMostDots) return true;
    const toml::source_position at{static_cast<toml::source_index>(line),
                                   static_cast<toml::source_index>(code_points(text.substr(line_start, i - line_start)) + 1)};
    fault = Fault{at, at, fmt::format("keys nested too deeply (more than {} dots outside strings)", kMostDots), {}};
    return false;
  });
  return fault;
}

// The key at the start of a line, as far as it can be read plainly.
std::string leading_key(std::string_view line) {
  auto begin = line.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  std::string key;
  for (char c : line.substr(begin)) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') {
      key += c;
    } else {
      break;
    }
  }
  return key;
}

// Blanks as wide as the first `count` characters of the line.
std::string indent(std::string_view line, std::size_t count) {
  std::string out;
  for (char c : line) {
    if (count == 0) break;
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    out += ' ';
    --count;
  }
  out.append(count, ' ');
  return out;
}

std::string report(std::string_view text, const Fault& f) {
  std::string out = fmt::format("TOML parse error at line {}, column {}\n", f.begin.line, f.begin.column);
  auto lines = split_lines(text);
  if (f.begin.line == 0 || f.begin.line > lines.size()) return out + f.message;
  std::string_view line = lines[f.begin.line - 1];
  std::string_view first = lines[statement_start(text, f.begin.line) - 1];
  std::string key = f.key.empty() ? leading_key(first) : f.key;
  if (may_hold_secret(key) || may_hold_secret(first) || may_hold_secret(line)) {
    out += key.empty() ? "  (line not shown: it may hold a password)\n"
                       : fmt::format("  (key `{}`; line not shown: it may hold a password)\n", key);
    return out + f.message;
  }
  std::string number = fmt::format("{}", f.begin.line);
  std::string gutter(number.size(), ' ');
  std::size_t width = 1;
  if (f.end.line == f.begin.line && f.end.column > f.begin.column) width = f.end.column - f.begin.column;
  std::size_t rest = code_points(line) >= f.begin.column ? code_points(line) - f.begin.column + 1 : 1;
  width = std::clamp<std::size_t>(width, 1, std::max<std::size_t>(rest, 1));
  // Tabs become blanks so the marker lines up whatever the terminal's tab stops.
  std::string shown(line);
  std::replace(shown.begin(), shown.end(), '\t', ' ');
  out += fmt::format("{} |\n{} | {}\n{} | {}{}\n", gutter, number, escape_controls(shown), gutter,
                     indent(line, f.begin.column - 1), std::string(width, '^'));
  return out + f.message;
}

}  // namespace

std::expected<WifiFile, std::string> parse_wifi_file(std::string_view text) {
  if (auto deep = nesting_fault(text)) return std::unexpected(report(text, *deep));
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(report(text, fault_at(e.source(), std::string(e.description()), {})));
  }
  WifiFile file;
  if (auto c = read_file(root, file)) return std::unexpected(report(text, *c));
  return file;
}

}  // namespace omvela::cli
