#pragma once
// The passphrases a module is sent, kept out of every text made from its answers. A
// module that refuses a record may quote a passphrase back in any spelling: as it was
// meant, XML-escaped (named or numeric references, "&nbsp;" for a blank), URL- or
// form-encoded ("%20" or "+" for a blank), with JSON escapes ("\u0026"), in upper
// case, or split by a line break or a tag such as "<br>"; in a page's text or inside a
// tag, as a form field's value or a link's address; with characters inside that show as
// nothing (U+200B, U+034F); whole, or cut short ("S3cretPa...", "S3cretPa…", or cut to
// its field's length between quotes: "'S3cretPassPhr'") or with its end masked
// ("S3cretPa****", "S3cretPa●●●●"). Every part of a text is compared in one plain form
// that undoes all of these, so no spelling needs a pattern of its own.
#include "client/src/lib/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::xpico {

inline constexpr std::string_view kHidden = "(password)";
// Put in place of a module's own words that hold, or may hold, a passphrase.
inline constexpr std::string_view kLeftOut = "(not shown: it may hold a passphrase)";

class SecretFilter {
 public:
  SecretFilter() = default;
  explicit SecretFilter(std::vector<std::string> passphrases);

  const std::vector<std::string>& passphrases() const { return passphrases_; }
  bool empty() const { return passphrases_.empty(); }

  // False when a passphrase's plain form is too short to be told apart from ordinary
  // words, or vanishes (a passphrase made of blanks, tags or entities), or when it holds
  // a "<": then nothing of the module's own words can be shown safely.
  bool module_text_shown() const { return module_text_shown_; }

  // Whether the module's words (a whole answer, before it is reduced or cut) hold a
  // passphrase in any spelling; or a beginning of one, too long to be taken for
  // ordinary words, cut short: before "...", "…" or a run of mask characters (the stars,
  // dots and circles a password field shows: "*", "•", "●", "·", "∙", "＊" ...) wherever
  // it stands, between two quotes (a module cut it to its field's length), or where the
  // words end, as a module that cut its own line leaves it. Either way the words hold
  // the passphrase.
  bool holds_secret(std::string_view words) const;

  // Every passphrase in any spelling, and a beginning of one cut short before "...",
  // "…" or a run of mask characters (the marks with it) or between quotes (the quotes
  // kept), replaced by "(password)": for texts of our own that quote a module's data,
  // such as the names of the networks it lists.
  std::string hide(std::string_view text) const;
  // The error with its text hidden; its kind is kept.
  Error hide(const Error& error) const;

 private:
  std::vector<std::string> passphrases_;
  // A form of a passphrase looked for, and how many of its bytes spell the passphrase's
  // first eight characters (0 for a passphrase shorter than that): a beginning of the
  // form that long or longer is the passphrase's wherever it stands.
  struct Form {
    std::string text;
    std::size_t beginning = 0;
  };
  std::vector<Form> plain_;  // longest first
  bool module_text_shown_ = true;
};

// What may be shown of a module's own words: `shown` (a line made of `words`) as it
// is without a filter, else the left-out note when the filter finds a passphrase in
// the words as the module sent them or can show nothing of the module's.
std::string shown_text(const SecretFilter* secrets, std::string_view words, std::string shown);

}  // namespace omvela::xpico
