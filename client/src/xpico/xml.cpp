#include "client/src/xpico/xml.hpp"

#include "client/src/xpico/secret_filter.hpp"
#include "client/src/lib/text.hpp"

#include <fmt/format.h>

namespace omvela::xpico {

Result<pugi::xml_document> parse_module_xml(std::string_view text, const SecretFilter* secrets) {
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  rest = trim_space(rest);
  pugi::xml_document doc;
  // The default options leave the document type declaration out of the tree and
  // decode only the predefined entities and character references.
  auto parsed = doc.load_buffer(rest.data(), rest.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    auto opening = first_chars(text, 200);
    return fail(Error::http(fmt::format("could not parse XML from the module ({} at offset {}): {}", parsed.description(),
                                        parsed.offset, shown_text(secrets, opening, opening.size() < text.size()))));
  }
  return doc;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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
    at = hit + 3;
  }
}

namespace {
void collect_text(const pugi::xml_node& node, std::string& out) {
  for (auto child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
    else if (child.type() == pugi::node_element) collect_text(child, out);
  }
}
}  // namespace

std::string element_text(const pugi::xml_node& node) {
  std::string all;
  collect_text(node, all);
  return std::string(trim_space(all));
}

std::optional<std::string> item_value(const pugi::xml_document& doc, std::string_view element, std::string_view item) {
  auto found = find_element(doc, [&](const pugi::xml_node& n) {
    if (element != n.name()) return false;
    auto attr = n.attribute("name");
    return attr && item == attr.value();
  });
  if (!found) return std::nullopt;
  auto value = found.child("value");
  return element_text(value ? value : found);
}

std::string child_text(const pugi::xml_document& doc, std::string_view name) {
  auto found = find_element(doc, [&](const pugi::xml_node& n) { return name == n.name(); });
  return found ? element_text(found) : std::string{};
}

}  // namespace omvela::xpico
