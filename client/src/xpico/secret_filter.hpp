#pragma once
// The passphrases a module is sent, kept out of every text made from its answers. A
// module that refuses a record may quote a passphrase back in any spelling: as it was
// meant, XML-escaped (named or numeric references, "&nbsp;" for a blank), URL- or
// form-encoded ("%20" or "+" for a blank), with JSON escapes ("\u0026"), in upper
// case, or split by a line break or a tag such as "<br>"; in a page's text or inside a
// tag, as a form field's value or a link's address; with characters inside that show as
// nothing (U+200B, U+034F); in another script's letters that read as the same (full-width
// "Ｓ", mathematical "𝐒", circled "Ⓢ", the Kelvin sign, long s, Turkish "ı" and "İ"), with
// marks over its letters ("S3crét"), or with a hyphen where a line broke; whole, or cut
// short ("S3cretPa...", "S3cretPa…", "S3cretP (7 of 8)", or cut to its field's length
// between quotes: "'S3cretPassPhr'") or with its end masked ("S3cretPa****",
// "S3cretPa●●●●"). A text is read once, with every escape undone and then folded as
// Unicode folds texts for comparison (fold.hpp), so no spelling needs a pattern of its
// own, and the look costs a few times what a search of the text would.
#include "client/src/lib/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::xpico {

struct SecretPatterns;

inline constexpr std::string_view kHidden = "(password)";
// Put in place of a module's own words that hold, or may hold, a passphrase.
inline constexpr std::string_view kLeftOut = "(not shown: it may hold a passphrase)";

class SecretFilter {
 public:
  SecretFilter() = default;
  // `given`: the network and access point names the user gave with the passphrases.
  explicit SecretFilter(std::vector<std::string> passphrases, std::vector<std::string> given = {});

  const std::vector<std::string>& passphrases() const { return passphrases_; }
  const std::vector<std::string>& given() const { return given_; }
  bool empty() const { return passphrases_.empty(); }

  // False when a passphrase's plain form is too short to be told apart from ordinary
  // words, or vanishes (a passphrase made of blanks, tags or entities), or when it holds
  // a "<" or a ">": then nothing of the module's own words can be shown safely. (`hide`
  // still finds such a passphrase as it stands, blanks and controls and all.)
  bool module_text_shown() const { return module_text_shown_; }

  // Whether the words hold a passphrase in any spelling; or a beginning of one: its
  // first eight characters or half of it (rounded up, at least four), whichever is
  // fewer, wherever it stands and whatever follows it; or four characters or more cut
  // short before "...", "…" or a run of mask characters (the stars, dots and circles a
  // password field shows: "*", "•", "●", "·", "∙", "＊" ...), between two quotes (a
  // module cut it to its field's length), or where the words end, as a module that cut
  // its own line leaves it. Either way the words hold the passphrase.
  // `shortcuts`: false to look the long way, every way of reading the words through
  // every character, none passing over what starts nothing: what the look must come to.
  bool holds_secret(std::string_view words, bool shortcuts = true) const;

  // Every passphrase in any spelling, and a beginning of one (as `holds_secret` finds
  // them: cut short before marks, the marks with it; between quotes, the quotes kept),
  // replaced by "(password)": for texts of our own that quote a module's data, such as
  // the names of the networks it lists.
  std::string hide(std::string_view text, bool shortcuts = true) const;
  // The error with its text hidden; its kind is kept.
  Error hide(const Error& error) const;
  // A name the module lists, as it may be shown: one the user gave is theirs and
  // public, shown as it is even where a passphrase begins with it; any other is the
  // module's data, which may hold a passphrase it was sent (`hide`).
  std::string shown_name(const std::string& name) const;

 private:
  std::vector<std::string> passphrases_;
  std::vector<std::string> given_;
  // The passphrases' forms and what looks for them; none without a passphrase.
  std::shared_ptr<const SecretPatterns> compiled_;
  bool module_text_shown_ = true;
};

// A filter of what `earlier` hides (none when null) and of `passphrases` and `given`
// besides: what a module was sent before, and what it is sent now.
SecretFilter joined(const SecretFilter* earlier, std::vector<std::string> passphrases, std::vector<std::string> given);

// What may be shown of a module's own words: `shown` (a line made of `words`) as it
// is without a filter, else the left-out note when the filter finds a passphrase in
// it or can show nothing of the module's. Only what is shown is looked at: the words
// the line was made of never reach the user, and looking at a whole answer (a module's
// error page may run to megabytes) would cost its size for every line cut from it.
std::string shown_text(const SecretFilter* secrets, std::string_view words, std::string shown);

}  // namespace omvela::xpico
