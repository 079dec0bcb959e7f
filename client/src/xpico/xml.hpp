#pragma once
// Reading the module's XML records (status and configuration exports, the unit-name
// file, scan results) and escaping text that goes into XML the module reads.
#include "client/src/lib/error.hpp"

#include <pugixml.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::xpico {

class SecretFilter;

// No record of a module nests past a handful of levels. A document nested deeper is
// refused like any other unreadable answer; the walks below need no stack either way.
inline constexpr std::size_t kXmlDepthLimit = 64;

// How deep the elements below `node` nest, counted no further than `limit + 1`.
std::size_t element_depth(const pugi::xml_node& node, std::size_t limit = kXmlDepthLimit);

// Parses a module answer. Leading byte order marks and surrounding white space are
// skipped; a document type declaration is accepted and its entities never expanded; a
// document nested deeper than kXmlDepthLimit is refused. The answer's opening, quoted
// in the error, is cleaned (`clean_text`, `not_text`) and goes through `secrets`.
Result<pugi::xml_document> parse_module_xml(std::string_view text, const SecretFilter* secrets = nullptr);

// & < > " ' as the five predefined entities; "&" first so nothing is escaped twice.
std::string xml_escape(std::string_view text);

// Every "]]>" written "]]]]><![CDATA[>": it would end the character-data section
// early, so the section is closed after "]]" and a new one opened for the ">".
std::string cdata_escape(std::string_view text);

// Every text below the node, in document order, trimmed of Unicode white space.
std::string element_text(const pugi::xml_node& node);

// How much of a module's texts is kept. A network name has at most 32 bytes and a
// BSSID 17 characters; any other text of a record (a link state, a firmware date, a
// scan's flags, an access point's security) at most kRecordTextMaxChars characters, and
// the line made of an answer (`answer_text`) kAnswerLineMaxChars. A longer one is a
// module's fault, or a module's way to break the rows it is shown in: it is cut, and
// ends with "…".
inline constexpr std::size_t kNetworkNameMaxBytes = 32;
inline constexpr std::size_t kBssidMaxChars = 17;
inline constexpr std::size_t kRecordTextMaxChars = 64;
inline constexpr std::size_t kAnswerLineMaxChars = 200;

// A text of a module's record made fit to show (`clean_text`) and cut to
// kRecordTextMaxChars characters.
std::string record_text(std::string_view text);
// A network name of a module's record made fit to show and held to kNetworkNameMaxBytes
// ("…" included), so that it fits where a name of 32 bytes does.
std::string record_network_name(std::string_view text);
// A BSSID of a module's record made fit to show and cut to kBssidMaxChars characters.
std::string record_bssid(std::string_view text);

// The first element named `element` (anywhere in the document) whose `name`
// attribute is `item`: the text of its first `value` child, else its own text, made
// fit to show (`record_text`).
std::optional<std::string> item_value(const pugi::xml_document& doc, std::string_view element, std::string_view item);

// The text of the first element of that name anywhere; empty when there is none.
std::string child_text(const pugi::xml_document& doc, std::string_view name);

// The node after `node` in document order within `root`'s subtree: its first child,
// else its next sibling or that of its nearest ancestor below `root`; null at the end.
pugi::xml_node next_in_document(const pugi::xml_node& node, const pugi::xml_node& root);

// Visits the elements below `root` in document order, without recursion; stops when
// `f` returns true.
template <class F>
pugi::xml_node find_element(const pugi::xml_node& root, F&& f) {
  for (auto n = root.first_child(); n; n = next_in_document(n, root)) {
    if (n.type() == pugi::node_element && f(n)) return n;
  }
  return {};
}

template <class F>
void each_element(const pugi::xml_node& node, F&& f) {
  find_element(node, [&](const pugi::xml_node& n) {
    f(n);
    return false;
  });
}

}  // namespace omvela::xpico
