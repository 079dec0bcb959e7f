#include "client/src/xpico/readback.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/name_file.hpp"
#include "client/src/xpico/secret_filter.hpp"
#include "client/src/xpico/suite.hpp"
#include "client/src/xpico/xml.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace omvela::xpico {

namespace {

std::string_view attribute(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

// The words of a text in lower case, sorted: "ccmp  TKIP" and "TKIP CCMP" read alike.
std::vector<std::string> word_set(std::string_view text) {
  std::vector<std::string> out;
  for (auto word : split_space(text)) out.push_back(ascii_lower(word));
  std::ranges::sort(out);
  return out;
}

// A flag as the module's readers take it: on when it says "Enabled", off for anything else.
bool enabled(std::string_view text) { return equals_ascii_nocase(text, "enabled"); }

enum class Verdict : std::uint8_t { Same, Differs, Unshown };

Verdict judge(const Written& w, std::string_view kept) {
  const auto written = trim_space(w.text);
  switch (w.judge) {
    case Judge::Text: return kept == written ? Verdict::Same : Verdict::Differs;
    case Judge::Name: return tidy_unit_name(kept) == tidy_unit_name(written) ? Verdict::Same : Verdict::Differs;
    case Judge::Flag: return enabled(kept) == enabled(written) ? Verdict::Same : Verdict::Differs;
    case Judge::Words: return word_set(kept) == word_set(written) ? Verdict::Same : Verdict::Differs;
    case Judge::Suite: {
      // A spelling that names no suite tells nothing: the write is taken on the rest.
      const auto seen = suite_kind(kept);
      if (seen == SuiteKind::Unknown) return Verdict::Unshown;
      return seen == suite_kind(written) ? Verdict::Same : Verdict::Differs;
    }
    case Judge::Secret:
      // A module shows a passphrase it keeps as a marker ("<Configured>"), or nothing
      // where it keeps none.
      return kept.empty() ? Verdict::Differs : Verdict::Unshown;
  }
  return Verdict::Differs;
}

// The sentence for a value the module kept otherwise.
std::string differs_text(const Written& w, std::string_view kept, const SecretFilter* secrets) {
  if (w.judge == Judge::Secret) return w.differs;
  if (w.judge == Judge::Suite && !w.differs_open.empty() && suite_kind(kept) == SuiteKind::Open) return w.differs_open;
  if (w.flag_words) {
    return fmt::format("{} {}", w.differs, enabled(kept) ? (*w.flag_words)[0] : (*w.flag_words)[1]);
  }
  if (w.judge == Judge::Name) return fmt::format("{} {}", w.differs, quoted_keeping_joiners(tidy_unit_name(kept)));
  auto shown = record_text(kept);
  return fmt::format("{} {}", w.differs, quoted(secrets ? secrets->hide(shown) : shown));
}

}  // namespace

Exported exported_values(const pugi::xml_node& group) {
  Exported out;
  for (auto item = group.child("configitem"); item; item = item.next_sibling("configitem")) {
    const std::string name(attribute(item, "name"));
    bool any = false;
    for (auto value = item.child("value"); value; value = value.next_sibling("value")) {
      any = true;
      const auto value_name = attribute(value, "name");
      out.try_emplace(value_name.empty() ? name : name + "/" + std::string(value_name), element_text(value));
    }
    if (!any) out.try_emplace(name, element_text(item));
  }
  return out;
}

Result<ReadBack> compare_written(const std::vector<Written>& written, const Exported& exported,
                                 const SecretFilter* secrets) {
  ReadBack out;
  for (const auto& w : written) {
    if (w.label.empty()) continue;
    if (w.judge == Judge::Secret && w.text.empty()) continue;  // none written: nothing to keep
    const auto kept = exported.find(w.key());
    if (kept == exported.end()) {
      if (!w.absent.empty()) return fail(Error::other(w.absent));
      (w.judge == Judge::Secret ? out.secret : out.unshown).push_back(w.label);
      continue;
    }
    switch (judge(w, kept->second)) {
      case Verdict::Same: out.checked.push_back(w.label); break;
      case Verdict::Unshown: (w.judge == Judge::Secret ? out.secret : out.unshown).push_back(w.label); break;
      case Verdict::Differs: return fail(Error::other(differs_text(w, kept->second, secrets)));
    }
  }
  return out;
}

}  // namespace omvela::xpico
