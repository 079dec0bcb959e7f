/*
 * Module answers are parsed into a tree, and lookups walk that tree in document order to fetch the
 * text of a named element or item. The walks climb by parent links instead of recursing, so deep
 * nesting costs no stack. Record texts are cleaned first and cut afterwards, which makes the
 * limits apply to what is shown. The escaping functions serve the other direction, for text put
 * into XML.
 */
#include "client/src/xpico/xml.hpp"

#include "client/src/xpico/secret_filter.hpp"
#include "client/src/lib/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace omvela::xpico {

Result<pugi::xml_document> parse_module_xml(std::string_view text, const SecretFilter* secrets) {
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  // Byte order marks go first because `trim_space` does not count them as white space. The offset
  // in a parse error is counted from here, not from the start of the answer.
  rest = trim_space(rest);
  pugi::xml_document doc;
  // The default options leave the document type declaration out of the tree and
  // decode only the predefined entities and character references.
  auto parsed = doc.load_buffer(rest.data(), rest.size(), pugi::parse_default, pugi::encoding_utf8);
  std::string why;
  if (!parsed) why = fmt::format("{} at offset {}", parsed.description(), parsed.offset);
  else if (element_depth(doc) > kXmlDepthLimit) why = fmt::format("elements nested deeper than {} levels", kXmlDepthLimit);
  if (why.empty()) return doc;
  auto note = not_text(text);
  // The excerpt is cut and cleaned before the filter looks, so the filter judges the very line
  // that would appear.
  auto shown = note ? *note : shown_text(secrets, text, clean_text(first_chars(text, 200)));
  return fail(Error::http(fmt::format("could not parse XML from the module ({}): {}", why, shown)));
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The output is never read again, so text that is already escaped is escaped once more: "&lt;"
    // becomes "&amp;lt;".
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string cdata_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    auto hit = text.find("]]>", at);
    if (hit == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, hit - at));
    out += "]]]]><![CDATA[>";
    // For "a]]>b" the hit is at 1 and the search resumes at 4, giving "a]]]]><![CDATA[>b".
    at = hit + 3;
  }
}

pugi::xml_node next_in_document(const pugi::xml_node& node, const pugi::xml_node& root) {
  if (auto child = node.first_child()) return child;
  // Climbs to the nearest ancestor with a next sibling. Stopping at `root` keeps the walk from
  // leaving the subtree through the root's own siblings.
  for (auto n = node; n && n != root; n = n.parent()) {
    if (auto sibling = n.next_sibling()) return sibling;
  }
  return {};
}

std::size_t element_depth(const pugi::xml_node& node, std::size_t limit) {
  std::size_t deepest = 0;
  std::size_t depth = 1;  // of `n` below `node`
  for (auto n = node.first_child(); n;) {
    if (n.type() == pugi::node_element) deepest = std::max(deepest, depth);
    // One level past the limit settles the answer, so the rest of the tree is not walked.
    if (deepest > limit) break;
    if (auto child = n.first_child()) {
      n = child;
      ++depth;
      continue;
    }
    // `depth` drops with each step up, so it still fits when the walk moves to a sibling; arriving
    // at `node` means everything below was visited.
    while (n != node && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n == node) break;
    n = n.next_sibling();
  }
  return deepest;
}

std::string element_text(const pugi::xml_node& node) {
  std::string all;
  for (auto n = node.first_child(); n; n = next_in_document(n, node)) {
    // Pieces are joined with nothing between them, and text in nested elements counts: "a<b>b</b>"
    // gives "ab".
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) all += n.value();
  }
  return std::string(trim_space(all));
}

std::optional<std::string> item_value(const pugi::xml_document& doc, std::string_view element, std::string_view item) {
  auto found = find_element(doc, [&](const pugi::xml_node& n) {
    if (element != n.name()) return false;
    auto attr = n.attribute("name");
    // An absent attribute reads as an empty string, so without the first test an empty `item`
    // would match elements that have no name.
    return attr && item == attr.value();
  });
  if (!found) return std::nullopt;
  // A `value` child that is present but empty gives an empty text; the element's own text is used
  // only when there is no such child.
  auto value = found.child("value");
  return record_text(element_text(value ? value : found));
}

std::string record_text(std::string_view text) { return cut_chars(clean_text(text), kRecordTextMaxChars); }

std::string record_network_name(std::string_view text) { return cut_bytes(clean_text(text), kNetworkNameMaxBytes); }

std::string record_bssid(std::string_view text) { return cut_chars(clean_text(text), kBssidMaxChars); }

std::string child_text(const pugi::xml_document& doc, std::string_view name) {
  auto found = find_element(doc, [&](const pugi::xml_node& n) { return name == n.name(); });
  // Unlike `item_value`, this neither cleans nor cuts the text, and a missing element looks the
  // same as an empty one.
  return found ? element_text(found) : std::string{};
}

}  // namespace omvela::xpico
