#pragma once
// Reading the module's XML records (status and configuration exports, the unit-name
// file, scan results) and escaping text that goes into XML the module reads.
#include "client/src/lib/error.hpp"

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace omvela::xpico {

class SecretFilter;

// Parses a module answer. Leading byte order marks and surrounding white space are
// skipped; a document type declaration is accepted and its entities never expanded.
// The answer's opening, quoted in the error, goes through `secrets`.
Result<pugi::xml_document> parse_module_xml(std::string_view text, const SecretFilter* secrets = nullptr);

// & < > " ' as the five predefined entities; "&" first so nothing is escaped twice.
std::string xml_escape(std::string_view text);

// Every "]]>" written "]]]]><![CDATA[>": it would end the character-data section
// early, so the section is closed after "]]" and a new one opened for the ">".
std::string cdata_escape(std::string_view text);

// Every text below the node, in document order, trimmed of Unicode white space.
std::string element_text(const pugi::xml_node& node);

// The first element named `element` (anywhere in the document) whose `name`
// attribute is `item`: the text of its first `value` child, else its own text.
std::optional<std::string> item_value(const pugi::xml_document& doc, std::string_view element, std::string_view item);

// The text of the first element of that name anywhere; empty when there is none.
std::string child_text(const pugi::xml_document& doc, std::string_view name);

// Visits the elements below `node` in document order; stops when `f` returns true.
template <class F>
pugi::xml_node find_element(const pugi::xml_node& node, F&& f) {
  for (auto child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (f(child)) return child;
    if (auto found = find_element(child, f)) return found;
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
