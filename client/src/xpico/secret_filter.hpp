#pragma once
// The passphrases a module is sent, kept out of every text made from its answers. A
// module that refuses a record may quote a passphrase back in any form: as it was
// meant, XML-escaped (named or numeric references), reduced to one line the way
// `answer_text` reduces a page (tags become a blank, blanks are squeezed, entities
// decoded), or cut short by a length limit. Each of those forms is recognised.
#include "client/src/lib/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::xpico {

inline constexpr std::string_view kHidden = "(password)";
// Put where a module's own words could not be shown without risking a passphrase.
inline constexpr std::string_view kLeftOut = "(not shown: it may hold a passphrase)";

class SecretFilter {
 public:
  SecretFilter() = default;
  explicit SecretFilter(std::vector<std::string> passphrases);

  const std::vector<std::string>& passphrases() const { return passphrases_; }
  bool empty() const { return passphrases_.empty(); }

  // False when some form of a passphrase is too short to be told apart from ordinary
  // words, or vanishes when a page is reduced: then nothing of the module's own words
  // can be shown safely.
  bool module_text_shown() const { return module_text_shown_; }

  // Every form of every passphrase replaced by "(password)". Where the text was cut
  // (before each "…", and at its very end when `cut_at_end`), the beginning of a
  // passphrase left just before the cut goes too.
  std::string hide(std::string_view text, bool cut_at_end = false) const;

  // Words of the module's own (a line `answer_text` made of its answer, the opening
  // of one), hidden; nothing when they cannot be shown safely. `cut`: the text was
  // cut short at its end; otherwise its end counts as a cut the module may have made.
  std::optional<std::string> module_text(std::string_view text, bool cut = false) const;

  // The error with its text hidden; its kind is kept.
  Error hide(const Error& error) const;

  // How a text is compared: as it stands; with entity references decoded; or with
  // them decoded and every run of white space made one blank.
  enum class Fold : std::uint8_t { None, Entities, Blanks };

 private:
  enum class End : std::uint8_t { Open, Soft, Cut };
  struct Pattern {
    Fold fold;
    std::string text;
  };
  std::string hide_text(std::string_view text, End end) const;

  std::vector<std::string> passphrases_;
  std::vector<Pattern> patterns_;
  bool module_text_shown_ = true;
};

// The module's words as they stand without a filter; hidden with one; the left-out
// note when they cannot be shown. `cut` as for module_text.
std::string shown_text(const SecretFilter* secrets, std::string_view text, bool cut = false);

}  // namespace omvela::xpico
