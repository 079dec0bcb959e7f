#pragma once
// The ways a module's pages, links and scripts write one character: HTML's references,
// named in any letter case ("&amp;", "&NewLine;", "&NEWLINE;", "&excl", "&#83", "&#x53;"),
// percent escapes of a link or a form ("%26", "%E2%80%A6", "%u2026", "+" for a blank), and
// the escapes of JSON and script literals ("\u0026", "\ud83d\ude00", "\u{50}", "\x50",
// "\'", "\n", a backslash before a line break). Text is read as a person or a browser
// reads it only with every one of them undone.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace omvela::xpico {

// A code point past Unicode's last stands for one byte of the text that is no UTF-8:
// kRawByte plus the byte. (A "%FF" that spells no character is no escape.)
inline constexpr char32_t kRawByte = 0x110000;

// What one escape stands for, and how many bytes of the text it takes.
struct Escape {
  std::array<char32_t, 2> chars{};  // a few named references stand for two characters
  std::uint8_t count = 0;           // 0: a script's line continuation, which stands for nothing
  std::size_t length = 0;
};

// Whether `c` can start a reference's name after its "&": a letter or a digit.
inline constexpr auto kNameStarts = [] {
  std::array<bool, 256> out{};
  for (int c = 0; c < 256; ++c) out[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return out;
}();
constexpr bool is_name_start(char c) { return kNameStarts[static_cast<unsigned char>(c)]; }

// Whether `c` can start an escape: '&', '%', '\\' or '+'.
constexpr bool starts_escape(char c) { return c == '&' || c == '%' || c == '\\' || c == '+'; }

// The kinds of escape, each what one reader undoes: a page's references ("&"), a link's
// or a form's escapes ("%", "+") and a script's ("\\"). A browser shows a page with its
// references undone and a "+" or a "%20" in it as they stand.
enum EscapeKinds : std::uint8_t { kPageEscapes = 1, kLinkEscapes = 2, kScriptEscapes = 4, kEveryEscape = 7 };
constexpr std::uint8_t escape_kind(char starter) {
  return starter == '&' ? kPageEscapes : starter == '%' || starter == '+' ? kLinkEscapes : kScriptEscapes;
}

// The escape at the start of `s`, or nothing when `s` starts none. Characters inside it
// that show as nothing ("%2\u200B1") are read past, as a reader does not see them.
std::optional<Escape> escape_at(std::string_view s);
// The same, written into `out`; false where `s` starts none (`out` is then of no use).
bool escape_at(std::string_view s, Escape& out);

// A text's characters with every escape undone, in one pass, each with the bytes of
// the text it came from. A text escaped twice or more ("&amp;lt;", "%2526", "&#38;lt;",
// "\\u0026amp;") is undone round by round, as often as it was escaped up to
// kUnescapeRounds: each round reads what the one before it gave, as it goes. A byte
// that is no UTF-8 comes as kRawByte plus the byte.
inline constexpr std::size_t kUnescapeRounds = 4;
class Unescaper {
 public:
  struct Char {
    char32_t cp;
    std::size_t from;  // the bytes [from, to) of the text
    std::size_t to;
  };
  // `rounds`: how often the text is undone at most; once is what a page's reader shows.
  // `kinds`: the kinds of escape undone; a starter of any other stands as it is.
  // `shortcuts`: false to read every character the long way, through every round in turn,
  // with no look ahead for what no round changes: what the shortcuts must come to.
  explicit Unescaper(std::string_view text, std::uint8_t rounds = kUnescapeRounds, std::uint8_t kinds = kEveryEscape,
                     bool shortcuts = true)
      : text_(text), rounds_(rounds), kinds_(kinds), shortcuts_(shortcuts) {}
  // The next character; false at the end.
  bool next(Char& out);
  // How far the text is read.
  std::size_t position() const { return at_; }
  // Whether a round after the first undid an escape that starts before `before`, not
  // yet told. Each such escape becomes one character of what `next` hands out, or two, or
  // nothing; elsewhere the characters are the text's undone once, one for one.
  bool undid_deeper_before(std::size_t before) {
    if (deeper_.empty()) return false;
    return std::erase_if(deeper_, [&](std::size_t from) { return from < before; }) > 0;
  }
  // Whether a round after the first undid an escape not yet told.
  bool undid_deeper() const { return !deeper_.empty(); }
  // The bytes of a reference's name, up to sixteen: what an escape is read once for.
  using NameKey = std::array<std::uint64_t, 2>;
  // Reads on from `at`, nothing held: a character's start in the text, as reading it
  // undone once meets them.
  void seek(std::size_t at) {
    at_ = at;
    first_ = 0;
    size_ = 0;
  }
  // Whether characters are read and not yet handed out.
  bool holding() const { return size_ > 0; }
  // The reference at the position, where it stands for one character that every round
  // reads so (an "&" where the text after it lets it stay one) and that, with its
  // spelling, is quiet as `skip` asks (`quiet_byte`, `quiet_char` and `quiet_written`, the
  // same as the skip's): that character, where the reference ends, and whether a round
  // after the first undid it ("&amp;lt;", "&amp;not<"). An "&" that stands for itself in
  // every round ("&foo;", "&Failed") is itself, one byte long. Nothing where it is not.
  // Whether the numeric reference at `at` ("&#...") may stand for an "&" by its first two
  // digits ("&#38", "&#x26", or a leading zero): most numbers do not.
  bool number_may_be_ampersand(std::size_t at) const {
    const bool hex = at + 2 < text_.size() && (text_[at + 2] | 0x20) == 'x';
    const std::size_t first = at + 2 + hex;
    if (first + 1 >= text_.size()) return false;
    return text_[first] == '0' || (text_[first] == (hex ? '2' : '3') && text_[first + 1] == (hex ? '6' : '8'));
  }
  struct QuietReference {
    char32_t c;
    std::size_t to;
    bool deeper;
  };
  template <class QuietByte, class QuietChar, class QuietWritten>
  std::optional<QuietReference> quiet_reference_here(QuietByte quiet_byte, QuietChar quiet_char,
                                                     QuietWritten quiet_written) {
    if (size_ > 0 || at_ + 1 >= text_.size() || text_[at_] != '&') return std::nullopt;
    if (text_[at_ + 1] == '#') return quiet_number_here(quiet_char, quiet_written);
    if (!is_name_start(text_[at_ + 1])) return std::nullopt;
    bool closed = false;
    const auto name = name_key_at(at_, closed);
    if (name[0] == 0) return std::nullopt;
    const Spelling& known = spellings_.get(name, [&] { return spelling(quiet_byte, quiet_char, quiet_written); });
    if (known.bare) return QuietReference{'&', at_ + 1, false};
    if (known.length == 0) return std::nullopt;
    const std::size_t end = at_ + known.length;
    if (!known.ampersand || stays_ampersand(end)) return QuietReference{known.c, end, false};
    // An "&" escaped twice: what the next round reads with the name after it.
    auto twice = twice_known(end, quiet_byte, quiet_char);
    if (!twice) twice = quiet_twice(end, quiet_byte, quiet_char);
    if (!twice) return std::nullopt;
    return QuietReference{twice->first, twice->second, true};
  }
  // `quiet_reference_here` of a numeric reference: one for an "&" that stays one
  // ("&#38;"). (The reading asks for the same escape next, where it is no such "&".)
  template <class QuietChar, class QuietWritten>
  std::optional<QuietReference> quiet_number_here(QuietChar quiet_char, QuietWritten quiet_written) {
    if (!number_may_be_ampersand(at_)) return std::nullopt;
    const auto& e = escape_here(at_);
    if (!e || e->count != 1 || e->chars[0] != '&') return std::nullopt;
    const std::size_t end = at_ + e->length;
    if (!quiet_char(U'&') || !quiet_written(text_.substr(at_, end - at_)) || !stays_ampersand(end))
      return std::nullopt;
    return QuietReference{'&', end, false};
  }
  // Goes on past what the caller has no use for, from the position, nothing held: bytes
  // for which `quiet_byte` holds, and escapes that stand for one character that starts
  // none and for which `quiet_char` holds, written in bytes for which `quiet_written`
  // holds. Returns the new position.
  // `quiet_raw`: the bytes that stand for themselves, start no escape and are quiet;
  // `quiet_byte`, `quiet_char` and `quiet_written` say which bytes, characters and
  // spellings are. They are the same at every call on one reader, which keeps what they
  // make of each reference it meets closed by its ";". `quiet_pair`: two bytes that
  // stand for themselves and start no escape, the first not quiet, which read one after
  // the other leave the caller as it was ("se" where a word beginning "s3" is looked for).
  template <class QuietByte, class QuietChar, class QuietWritten, class QuietPair>
  std::size_t skip(const std::array<bool, 256>& quiet_raw, QuietByte quiet_byte, QuietChar quiet_char,
                   QuietWritten quiet_written, QuietPair quiet_pair) {
    while (shortcuts_) {
      while (at_ < text_.size() && quiet_raw[static_cast<unsigned char>(text_[at_])]) ++at_;
      if (at_ >= text_.size()) break;
      if (!starts_escape(text_[at_])) {
        if (at_ + 1 < text_.size() && quiet_pair(text_[at_], text_[at_ + 1])) {
          at_ += 2;
          continue;
        }
        break;
      }
      // A name closed by its ";" ("&lt;", "&amp;", "&foo;"), or ended by what goes on none
      // ("&copy<", "&Failed."): what the "&" begins turns on the name alone, and so does
      // whether that is quiet; an "&" it stands for still asks of what follows.
      if (text_[at_] == '&' && at_ + 1 < text_.size() && is_name_start(text_[at_ + 1])) {
        bool closed = false;
        if (const auto name = name_key_at(at_, closed); name[0] != 0) {
          const Spelling& known = spellings_.get(name, [&] { return spelling(quiet_byte, quiet_char, quiet_written); });
          if (known.bare) {
            ++at_;
            continue;
          }
          if (known.length > 0) {
            const std::size_t end = at_ + known.length;
            // (Letters that begin no reference are what most often lets an "&" stay one.)
            if (!known.ampersand || begins_no_reference_at(end)) {
              at_ = end;
              continue;
            }
            // An "&" escaped twice ("&amp;amp;", "&amp;lt;"): what the next round reads there
            // turns on the name after it, closed by its ";", alone.
            if (const auto twice = twice_known(end, quiet_byte, quiet_char);
                twice && quiet_written(text_.substr(at_, twice->second - at_))) {
              at_ = twice->second;
              continue;
            }
            if (stays_ampersand(end)) {
              at_ = end;
              continue;
            }
          }
        }
      }
      const auto& e = escape_here(at_);
      if (!e) {
        // An "&" that stands for itself in every round.
        if (text_[at_] == '&' && quiet_byte('&') && quiet_name(at_ + 1)) {
          ++at_;
          continue;
        }
        // Undone once, a starter that begins no escape is only itself: no later round
        // reads it again.
        if (rounds_ == 1 && quiet_byte(text_[at_]) && quiet_char(static_cast<char32_t>(text_[at_]))) {
          ++at_;
          continue;
        }
        break;
      }
      if (e->count != 1) break;
      const char32_t c = e->chars[0];
      const auto end = at_ + e->length;
      // A starter an escape stands for may start another escape in a later round, unless
      // there is none.
      const bool starter = c < 0x80 && starts_escape(static_cast<char>(c)) && rounds_ > 1;
      const bool stays = starter ? c == '&' && quiet_char(c) && stays_ampersand(end) : quiet_char(c);
      // (`e` may be gone by now: the question above reads other escapes into the cache.)
      if (!stays) {
        // An "&" escaped twice, passed with the name after it where that is quiet.
        const auto twice =
            starter && c == '&' && quiet_char(c) ? quiet_twice(end, quiet_byte, quiet_char) : std::nullopt;
        if (!twice || !quiet_written(std::string_view(text_.data() + at_, twice->second - at_))) break;
        at_ = twice->second;
        continue;
      }
      if (!quiet_written(std::string_view(text_.data() + at_, end - at_))) break;
      at_ = end;
    }
    return at_;
  }

 private:
  // What an "&" escaped twice ("&amp;amp;", "&amp;lt;"), its first escape ending at `end`,
  // stands for where that is settled (`settled_twice`), starts no escape and is quiet, as
  // `skip` asks of one escape: the character and where the name after the "&" ends.
  // Undone once, the text reads that "&" and the name's letters as they stand, so
  // `quiet_byte` must hold for each of them. (Kept out of the skip's way.)
  template <class QuietByte, class QuietChar>
  [[gnu::noinline]] std::optional<std::pair<char32_t, std::size_t>> quiet_twice(std::size_t end, QuietByte quiet_byte,
                                                                                QuietChar quiet_char) {
    const auto twice = settled_twice(end);
    if (!twice || !quiet_char(twice->first) ||
        !std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(end),
                     text_.begin() + static_cast<std::ptrdiff_t>(twice->second), quiet_byte))
      return std::nullopt;
    return twice;
  }
  // What `skip` makes of the escape at the position, one that stands for one character:
  // its length where that character is quiet, and whether it is an "&" that starts
  // escapes (quiet only where `stays_ampersand`); a length of 0 where it is not. Where
  // the "&" starts none and the letters after it begin no reference, whatever goes on
  // them, it stands for itself in every round: `bare`, where it is quiet.
  // (No member is given a value by default: a reader's memory of them is never cleared.)
  struct Spelling {
    char32_t c;
    std::uint8_t length;
    bool ampersand;
    bool bare;
  };
  template <class QuietByte, class QuietChar, class QuietWritten>
  Spelling spelling(QuietByte quiet_byte, QuietChar quiet_char, QuietWritten quiet_written) {
    const auto& e = escape_here(at_);
    if (!e) return {0, 0, false, quiet_byte('&') && begins_no_reference_at(at_ + 1)};
    if (e->count != 1 || e->length > 0xFF) return {};
    const char32_t c = e->chars[0];
    const bool starter = c < 0x80 && starts_escape(static_cast<char>(c)) && rounds_ > 1;
    if ((starter && c != '&') || !quiet_char(c) || !quiet_written(text_.substr(at_, e->length))) return {};
    return {c, static_cast<std::uint8_t>(e->length), starter, false};
  }
  // `quiet_twice` where the name after the "&" ending at `end` is closed by its ";" and
  // the skip has read it so before: it keeps what the next round reads there by the name.
  template <class QuietByte, class QuietChar>
  std::optional<std::pair<char32_t, std::size_t>> twice_known(std::size_t end, QuietByte quiet_byte,
                                                              QuietChar quiet_char) {
    if (end >= text_.size() || !is_name_start(text_[end])) return std::nullopt;
    const auto name = closed_name_key(end - 1);
    if (name[0] == 0) return std::nullopt;
    const Spelling& again = twice_.get(name, [&] { return twice_spelling(end, quiet_byte, quiet_char); });
    const std::size_t to = end + again.length;
    if (again.length == 0 || (again.ampersand && !stays_ampersand(to))) return std::nullopt;
    return std::pair{again.c, to};
  }
  // What the next round reads where an "&" is followed by the name at `end` closed by its
  // ";", as `settled_twice` and `quiet_twice` ask of it, but the "&" that may stay one:
  // the character, the name's length and whether it is an "&"; a length of 0 where it is
  // no reference, or what it reads or its letters are not quiet.
  template <class QuietByte, class QuietChar>
  Spelling twice_spelling(std::size_t end, QuietByte quiet_byte, QuietChar quiet_char) {
    Escape again;
    if (!escape_after_ampersand(end, again) || again.count != 1 || again.length > 0xFF) return {};
    const char32_t c = again.chars[0];
    const bool starter = c < 0x80 && starts_escape(static_cast<char>(c));
    const std::size_t length = again.length - 1;
    if ((starter && c != '&') || !quiet_char(c) ||
        !std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(end),
                     text_.begin() + static_cast<std::ptrdiff_t>(end + length), quiet_byte))
      return {};
    return {c, static_cast<std::uint8_t>(length), starter, false};
  }
  // `name_key` of the text from `at`, kept for the next ask at the same place (the skip
  // asks first, then the reading); `closed`: whether its ";" is among the bytes keyed.
  NameKey name_key_at(std::size_t at, bool& closed) {
    if (key_memo_.at != at) remember_key(at);
    closed = key_memo_.closed;
    return key_memo_.key;
  }
  void remember_key(std::size_t at);
  // The same where its ";" closes it, else all 0.
  NameKey closed_name_key(std::size_t at) {
    bool closed = false;
    const auto key = name_key_at(at, closed);
    return closed ? key : NameKey{};
  }
  // A character read and not yet handed out: the round that made it by undoing an
  // escape (0: it stands in the text), and how many rounds have looked for an escape
  // starting with it (all of them at once for a character that starts none).
  struct Held {
    Char c;
    std::uint8_t made;
    std::uint8_t passed;
  };
  Held& held(std::size_t k) { return ring_[(first_ + k) % ring_.size()]; }
  void push(const Held& h) { ring_[(first_ + size_++) % ring_.size()] = h; }
  // Round 1: the text's next character or escape, put after what is held; false at the
  // text's end.
  bool read();
  // Holds what the escape at the position stands for, and goes on after it.
  void take(const Escape& e);
  // Where the name of a reference an "&" before `from` would start ends (after its ";"),
  // when no round changes the text there, or where its letters end when they begin no
  // reference whatever a round makes of what ends them; else nothing. `depth`: how many
  // "&" after it that stay as they are it looks past.
  std::optional<std::size_t> quiet_name(std::size_t from, int depth = 1);
  // Whether an "&" that an escape before `after` stood for stays an "&" in every round:
  // the text after it is no escape a round changes, and with it no reference.
  bool stays_ampersand(std::size_t after, int depth = 1);
  // The two above, worked out; the last answer at depth 1 of each is kept.
  std::optional<std::size_t> quiet_name_of(std::size_t from, int depth);
  // Where such a name ends when nothing after it can change in a later round.
  std::optional<std::size_t> name_end(std::size_t from, int depth);
  bool stays_ampersand_of(std::size_t after, int depth);
  // Whether an "&" that an escape ending at `from` stands for ends, in every round, a name
  // written before that escape: every round reads an "&" there, or what ends a name. So it
  // does where the letters at `from` begin only references to such characters ("the&amp;not"
  // reads "the&not", then "the\u00AC"), or a name closed by its ";" that the next round
  // reads as an "&" again, before such letters ("the&amp;amp;not").
  bool ampersand_ends_name(std::size_t from);
  // Whether the letters from `from` begin only references to what ends a name, whatever
  // goes on them; worked out once for each word of up to sixteen letters.
  bool begins_only_names_that_end_names_at(std::size_t from);
  // Whether the letters from `from` begin no reference, whatever goes on them; asked once
  // of each place, though the look ahead and the reading both ask.
  bool begins_no_reference_at(std::size_t from);
  // The same, worked out once for each word of up to sixteen letters the text holds.
  bool begins_no_reference_of(std::size_t from);
  // The escape at `at` (`escape_at`), read once: a name's end and the next round both ask.
  const std::optional<Escape>& escape_here(std::size_t at);
  // What an "&" escaped twice ("&amp;amp;", "&amp;lt;", "&amp;not<") stands for, its
  // first escape ending at `end`, where that is settled: the next round reads that "&"
  // with the name written after it, which its ";" closes or what ends it goes on in no
  // round, and no round changes, and what it reads starts no escape, or is an "&" that
  // stays one, or one that the rounds after read so in turn ("&amp;amp;not<"), up to the
  // last. The character and where the name ends. `round`: the round that reads the name.
  std::optional<std::pair<char32_t, std::size_t>> settled_twice(std::size_t end, std::uint8_t round = 2);
  // The escape the next round reads where an "&" an escape stood for is followed by a name
  // that no round changes and that what ends it goes on in no round (`quiet_name`), as
  // `stays_ampersand` reads it; its length counts the "&" as one.
  bool name_after_ampersand(std::size_t from, Escape& out);
  // The escape a later round reads where an "&" an escape stood for is followed by a name
  // that its ";" closes, written at `from` ("&amp;lt;" reads "&lt;", then "<"); its length
  // counts the "&" as one. False where no such name is written there, or it is none.
  bool escape_after_ampersand(std::size_t from, Escape& out);
  // `escape_at`, a reference read once for each name the text holds where what it reads
  // turns on the name alone: a page writes a few names many times ("&lt;", "&nbsp;").
  // `at`: where `s` starts in the text, where it is the text's rest.
  bool read_escape(std::string_view s, Escape& out, std::size_t at = std::string_view::npos);
  // Holds at least `n` characters, fewer at the text's end.
  void fill(std::size_t n);
  // Brings the held character `k` through `round` rounds.
  void bring(std::size_t k, std::size_t round);
  // Runs the held character `k` through its next round: an escape it starts, of the
  // characters after it as that round reads them, is undone in its place.
  void advance(std::size_t k);

  std::string_view text_;
  std::uint8_t rounds_;
  std::uint8_t kinds_;
  bool shortcuts_;
  std::size_t at_ = 0;
  // Room for the look-ahead of every round at once. (A place is written before it is read:
  // nothing needs clearing, which would cost a short text more than reading it.)
  std::array<Held, 512> ring_;
  // The escapes read ahead, by position.
  std::array<std::pair<std::size_t, std::optional<Escape>>, 4> cache_{
      {{std::string_view::npos, {}}, {std::string_view::npos, {}}, {std::string_view::npos, {}}, {std::string_view::npos, {}}}};
  std::pair<std::size_t, std::optional<std::size_t>> quiet_memo_{std::string_view::npos, std::nullopt};
  std::pair<std::size_t, bool> stays_memo_{std::string_view::npos, false};
  std::pair<std::size_t, bool> no_reference_memo_{std::string_view::npos, false};
  struct KeyMemo {
    std::size_t at = std::string_view::npos;
    NameKey key{};
    bool closed = false;
  } key_memo_;
  std::size_t first_ = 0;
  std::size_t size_ = 0;
  // Where the escapes undone by a round after the first start, not yet told.
  std::vector<std::size_t> deeper_;
  // Answers kept by key, in `N` places, each holding the last key asked there. A place is
  // marked used by a bit and never cleared: clearing would cost a short text more than
  // reading it.
  template <class Value, std::size_t N>
  struct Memory {
    // A place is the hash's top bits.
    static_assert(std::has_single_bit(N));
    struct Place {
      NameKey key;
      Value value;
    };
    std::array<Place, N> places;
    std::array<std::uint64_t, (N + 63) / 64> used{};
    static std::size_t place_of(const NameKey& key) {
      const std::uint64_t hash = key[0] * 0x9E3779B97F4A7C15u ^ key[1] * 0xC2B2AE3D27D4EB4Fu;
      return hash >> (64 - std::bit_width(N - 1));
    }
    bool holds(std::size_t at, const NameKey& key) const {
      const auto& kept = places[at].key;
      return (used[at / 64] >> (at % 64) & 1) && ((kept[0] ^ key[0]) | (kept[1] ^ key[1])) == 0;
    }
    // The answer kept for `key`, worked out by `work` where none is.
    template <class Work>
    const Value& get(const NameKey& key, Work work) {
      const std::size_t at = place_of(key);
      auto& place = places[at];
      if (!holds(at, key)) {
        used[at / 64] |= std::uint64_t{1} << (at % 64);
        place = {key, work()};
      }
      return place.value;
    }
    // The answer kept for `key`, or nothing.
    const Value* find(const NameKey& key) const {
      const std::size_t at = place_of(key);
      return holds(at, key) ? &places[at].value : nullptr;
    }
  };
  // What each name read stands for, or that it is none (`read_escape`).
  struct Named {
    std::array<char32_t, 2> chars;
    std::uint8_t count;
    std::uint8_t length;
    bool found;
  };
  Memory<Named, 256> names_;
  // Whether each word read, by its letters in lower case, begins no reference
  // (`begins_no_reference_of`).
  Memory<bool, 128> words_;
  // Whether each word read, by its letters in lower case, begins only references to what
  // ends a name (`begins_only_names_that_end_names_at`).
  Memory<bool, 128> ending_words_;
  // What `skip` makes of each reference closed by its ";" that it meets (`spelling`).
  Memory<Spelling, 128> spellings_;
  // What the next round reads where an "&" an escape stood for is followed by a name
  // closed by its ";" (`twice_spelling`).
  Memory<Spelling, 128> twice_;
};

}  // namespace omvela::xpico
