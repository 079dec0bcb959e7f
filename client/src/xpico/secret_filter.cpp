#include "client/src/xpico/secret_filter.hpp"

#include "client/src/lib/fold.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/xpico/escapes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>

namespace omvela::xpico {
namespace {

// A form shorter than this would match ordinary words of a message.
constexpr std::size_t kShortestForm = 4;
// A beginning of a passphrase this many characters long, or half the passphrase when
// that is fewer (never fewer than kShortestForm), is never taken for ordinary words.
constexpr std::size_t kLongBeginning = 8;

// What a module masks the hidden part of a text with: the stars and the dots and
// circles of password fields ("*", "•", "●", "·", "∙", "＊", "・" ...). Letters ("xxxx")
// and "#" are ordinary words, and so are not marks.
bool is_mask(char32_t cp) {
  switch (cp) {
    case U'*':    // asterisk
    case 0x00B7:  // middle dot
    case 0x0387:  // Greek ano teleia, the middle dot's twin
    case 0x2022:  // bullet
    case 0x2027:  // hyphenation point
    case 0x204E:  // low asterisk
    case 0x2217:  // asterisk operator
    case 0x2219:  // bullet operator
    case 0x22C5:  // dot operator
    case 0x25CB:  // white circle
    case 0x25CF:  // black circle
    case 0x25E6:  // white bullet
    case 0x26AB:  // medium black circle
    case 0x2731:  // heavy asterisk
    case 0x2B24:  // black large circle
    case 0x30FB:  // katakana middle dot
    case 0xFF0A:  // fullwidth asterisk
    case 0xFF65:  // halfwidth katakana middle dot
      return true;
    default: return false;
  }
}

// Quotes a module puts around a text, straight, typographic, angled or CJK, either way
// round ("»…«" opens in some languages).
bool is_quote(char32_t cp) {
  return cp == '"' || cp == '\'' || cp == '`' || cp == 0x00AB || cp == 0x00BB || (cp >= 0x2018 && cp <= 0x201F) ||
         cp == 0x2039 || cp == 0x203A || (cp >= 0x300C && cp <= 0x300F) || (cp >= 0x301D && cp <= 0x301F) ||
         cp == 0xFF02 || cp == 0xFF07 || cp == 0xFF62 || cp == 0xFF63;
}


// How the look treats one character it compares.
enum class Kind : std::uint8_t {
  Plain,
  Dot,    // "." (a cut's dots, one by one: three make a mark)
  Mark,   // "‥", "⋯" or a mask: a cut or masked end by itself
  Ellipsis,  // "…": a mark too, and where a line was cut, as a line of ours is
  Quote,  // may close or open a quoted word
};

struct Span {
  std::size_t from;
  std::size_t to;
};

// How a character is read for a form of a passphrase:
// - Read: as a person reads it (fold.hpp: case, compatibility forms and marks folded,
//   blanks, controls and what shows as nothing gone);
// - Spaced: so, with each blank read as one blank and controls kept, for a passphrase
//   whose read form is too short to tell from ordinary words ("a       b");
// - Shown: as it stands, with what shows as nothing gone, for one whose spaced form is
//   too short too (one mostly of marks over nothing);
// - Exact: as it stands, for one whose shown form is too short too (one made of what
//   shows as nothing, with a letter or two).
enum class Fold : std::uint8_t { Read, Spaced, Shown, Exact };
constexpr std::size_t kFolds = 4;

// What one character reads as in each fold; empty where it is nothing.
struct Reading {
  std::array<std::string_view, kFolds> bytes;
  std::string_view operator[](Fold fold) const { return bytes[static_cast<std::size_t>(fold)]; }
};

// The room a character's readings are made in.
struct ReadingRoom {
  std::array<char, 4> read{};
  std::array<char, 4> exact{};
};

// `cp` read in every fold `wanted` asks for (Read always).
Reading reading_of(char32_t cp, std::array<bool, kFolds> wanted, ReadingRoom& room) {
  Reading r;
  if (cp >= kRawByte) {
    room.read[0] = static_cast<char>(cp - kRawByte);
    r.bytes.fill({room.read.data(), 1});
    return r;
  }
  const auto read = folded_char(cp, room.read);
  r.bytes[0] = read;
  if (wanted[static_cast<std::size_t>(Fold::Spaced)])
    r.bytes[static_cast<std::size_t>(Fold::Spaced)] =
        !read.empty() ? read : is_space(cp) ? std::string_view(" ") : is_control(cp) ? utf8_in(cp, room.exact) : "";
  if (wanted[static_cast<std::size_t>(Fold::Shown)])
    r.bytes[static_cast<std::size_t>(Fold::Shown)] = is_default_ignorable(cp) ? "" : utf8_in(cp, room.exact);
  if (wanted[static_cast<std::size_t>(Fold::Exact)]) r.bytes[static_cast<std::size_t>(Fold::Exact)] = utf8_in(cp, room.exact);
  return r;
}

// One form of a passphrase looked for, with the automaton that follows the text through
// it: `next[k * 256 + byte]` is the longest beginning of the form that the text ends
// with when it ended with the first k bytes and then holds `byte`.
struct Pattern {
  std::string text;
  Fold fold = Fold::Read;
  // How many bytes of it spell the passphrase's long beginning: a beginning of the form
  // that long or longer is the passphrase's wherever it stands.
  std::size_t beginning = 0;
  // How many bytes of the passphrase that show (no blank, control or invisible
  // character) its first k bytes spell: a beginning of kShortestForm bytes, or of as
  // many bytes of the passphrase that show, is long enough to be cut or quoted.
  std::vector<std::size_t> shown;
  std::vector<std::uint16_t> next;
  // A beginning this long is found: the long beginning, or the whole form.
  std::size_t found_at = 0;

  // Every byte of a read form shows; of the others only what `shown` counts.
  bool cuttable(std::size_t k) const { return (fold == Fold::Read && k >= kShortestForm) || shown[k] >= kShortestForm; }

  void build() {
    const std::size_t m = text.size();
    found_at = beginning > 0 ? beginning : m;
    next.assign((m + 1) * 256, 0);
    std::size_t border = 0;  // the state the automaton is in after the text's bytes 1..k
    next[static_cast<unsigned char>(text[0])] = 1;
    for (std::size_t k = 1; k <= m; ++k) {
      std::copy_n(next.begin() + static_cast<std::ptrdiff_t>(border * 256), 256,
                  next.begin() + static_cast<std::ptrdiff_t>(k * 256));
      if (k < m) {
        const auto c = static_cast<unsigned char>(text[k]);
        next[k * 256 + c] = static_cast<std::uint16_t>(k + 1);
        border = next[border * 256 + c];
      }
    }
  }
};

// The ways the look reads a text, the first three side by side in one pass:
// - Raw: as it stands, folded (a passphrase whose own spelling looks escaped, quoted
//   as it is, or one the module broke across lines inside an escape it holds);
// - Decoded: with every escape undone, then folded;
// - Untagged: decoded, with what stands between "<" and ">" (as they stand, not
//   escaped) dropped, as a page's reader shows it ("S3cret<br>PassPhrase!", "<b>.</b>..");
// - Once: undone once, as a page's reader shows it, then folded, for the passphrase as
//   it was written: a later round may undo what the passphrase itself holds ("i&amp"
//   escaped once, "i%26amp", reads "i&" undone twice) or join its first characters to
//   an escape before it (";x" after "&amp;amp"). For a passphrase that holds an escape
//   of its own, also with the escapes of one kind alone undone: a page that writes
//   "&3+PA!" writes "&amp;3+PA!", whose "+" its reader shows as it stands.
enum class Lane : std::uint8_t { Raw, Decoded, Untagged, Once };
constexpr std::array kLanes{Lane::Raw, Lane::Decoded, Lane::Untagged, Lane::Once};

// The look's state for one pattern in one lane.
struct Track {
  const Pattern* p;
  std::uint16_t k = 0;  // the longest beginning of the pattern that the lane ends with
  // Where each of the last units this track went through came from: a beginning of k
  // units starts at `from[(count - k) & mask]`.
  std::vector<std::size_t> from;
  std::size_t mask = 0;
  std::size_t count = 0;
  // A run of cut marks right after a beginning of kShortestForm or more.
  bool run = false;
  bool run_valid = false;
  std::size_t run_dots = 0;
  std::size_t run_from = 0;
  // Quoted words that are so far beginnings of the pattern: where each starts and how
  // long it is; a quote that closes one of kShortestForm bytes or more ends a cut one.
  struct Quoted {
    std::size_t from;
    std::size_t length;
  };
  std::vector<Quoted> quoted;
  // A beginning of any length just before the last "…" read, and nothing after it.
  bool before_ellipsis = false;
  std::size_t ellipsis_from = 0;

  explicit Track(const Pattern& pattern) : p(&pattern) {
    const auto size = std::bit_ceil(pattern.text.size() + 1);
    from.assign(size, 0);
    mask = size - 1;
  }
  std::size_t start(std::size_t length) const { return from[(count - length) & mask]; }
  bool idle() const { return k == 0 && !run && quoted.empty() && !before_ellipsis; }
};

// One lane: how it reads the text, and its tracks.
struct LaneState {
  Lane lane = Lane::Raw;
  std::vector<Track> tracks;
  // ASCII characters that leave a lane with nothing begun as it is (`SecretPatterns`).
  const std::array<bool, 128>* passes = nullptr;
  // A hyphen not yet compared: one before a line break may be only the line's.
  bool hyphen = false;
  bool hyphen_at_break = false;
  std::size_t hyphen_from = 0, hyphen_to = 0;
  std::string_view hyphen_bytes;  // "-" or U+2010, as a literal
  // Untagged: inside a tag, and the first letters of its name.
  bool in_tag = false;
  std::string tag;
  std::size_t last_to = 0;  // where the last character compared ends
  // The folds its tracks read in (Read always).
  std::array<bool, kFolds> folds{true, false, false, false};
  // Collecting a passphrase's own form in `collect_fold`: the bytes and where each came
  // from.
  Fold collect_fold = Fold::Read;
  std::string* collected = nullptr;
  std::vector<std::size_t>* collected_from = nullptr;
  std::vector<std::size_t>* collected_to = nullptr;

  // Whether some track has begun (`Track::idle`), as the last character left them; and
  // whether some track holds more than a beginning (a run of cut marks, a quoted word,
  // an ellipsis).
  bool begun = false;
  bool marked = false;

  // Nothing begun: a byte that starts nothing leaves every track as it is. (Inside a
  // tag too: the byte that ends one is no such byte.)
  bool idle() const { return !hyphen && !begun; }
  // `marks`: whether some track looked at its marks and quotes, the only look that changes
  // what it holds besides a beginning.
  void note_tracks(bool marks) {
    begun = !std::ranges::all_of(tracks, [](const Track& t) { return t.idle(); });
    if (marks)
      marked = std::ranges::any_of(tracks,
                                   [](const Track& t) { return t.run || !t.quoted.empty() || t.before_ellipsis; });
  }
};

// What the look found: spans to hide, or only whether there is one.
struct Found {
  bool any_only = false;
  bool any = false;
  std::vector<Span> spans;

  void add(std::size_t from, std::size_t to) {
    any = true;
    if (any_only) return;
    if (!spans.empty() && from <= spans.back().to && from >= spans.back().from) {
      spans.back().to = std::max(spans.back().to, to);
      return;
    }
    spans.push_back({from, to});
  }
};

// The marks and quotes around a beginning, for one character's fold through one track.
void marks_and_quotes(Track& t, std::string_view bytes, Kind kind, std::size_t from, std::size_t to,
                      std::size_t last_to, Found& found) {
  const Pattern& p = *t.p;
  // A line's end cut short: a beginning of any length before "…".
  t.before_ellipsis = kind == Kind::Ellipsis && t.k > 0;
  if (t.before_ellipsis) t.ellipsis_from = t.start(t.k);
  // A cut: the marks after a beginning long enough (`Pattern::cuttable`).
  if (kind == Kind::Dot || kind == Kind::Mark || kind == Kind::Ellipsis) {
    if (!t.run && p.cuttable(t.k)) {
      t.run = true;
      t.run_valid = false;
      t.run_dots = 0;
      t.run_from = t.start(t.k);
    }
    if (t.run) {
      if (kind != Kind::Dot || ++t.run_dots >= 3) t.run_valid = true;
      if (t.run_valid) found.add(t.run_from, to);
    }
  } else {
    t.run = false;
  }
  // Quoted beginnings: a quote closes the ones long enough, and opens one.
  if (kind == Kind::Quote) {
    for (const auto& q : t.quoted)
      if (p.cuttable(q.length)) found.add(q.from, last_to);
  }
  std::erase_if(t.quoted, [&](Track::Quoted& q) {
    if (std::string_view(p.text).substr(q.length).starts_with(bytes)) {
      if (q.length == 0) q.from = from;
      q.length += bytes.size();
      return false;
    }
    return true;
  });
  if (kind == Kind::Quote) t.quoted.push_back({0, 0});
}

// One character's fold through one track; whether it looked at the marks and quotes.
bool step(Track& t, std::string_view bytes, Kind kind, std::size_t from, std::size_t to, std::size_t last_to,
          Found& found) {
  const Pattern& p = *t.p;
  const bool marks = kind != Kind::Plain || t.run || t.before_ellipsis || !t.quoted.empty();
  if (marks) marks_and_quotes(t, bytes, kind, from, to, last_to, found);
  // The automaton, byte by byte.
  for (char c : bytes) {
    t.k = p.next[std::size_t{t.k} * 256 + static_cast<unsigned char>(c)];
    t.from[t.count++ & t.mask] = from;
  }
  if (t.k >= p.found_at) found.add(t.start(t.k), to);
  return marks;
}

void compare(LaneState& lane, const Reading& reading, Kind kind, std::size_t from, std::size_t to, Found& found,
             bool read);
void flush_hyphen(LaneState& lane, Found& found);

Kind kind_of(char32_t cp, std::string_view folded) {
  if (cp < 0x80) {
    if (cp == '.') return Kind::Dot;
    if (cp == '*') return Kind::Mark;
    if (cp == '"' || cp == '\'' || cp == '`') return Kind::Quote;
    return Kind::Plain;
  }
  if (folded == ".") return Kind::Dot;
  if (cp == 0x2026) return Kind::Ellipsis;
  if (cp == 0x2025 || cp == 0x22EF || is_mask(cp)) return Kind::Mark;
  if (is_quote(cp)) return Kind::Quote;
  return Kind::Plain;
}

// One character of a lane's reading; `as_is`: it stands in the text as it is, no escape.
void feed(LaneState& lane, char32_t cp, std::size_t from, std::size_t to, Found& found, bool as_is = true) {
  if (cp < 0x80 && lane.passes && (*lane.passes)[cp] && !lane.in_tag && lane.idle()) return;
  // A page's reader takes only a "<" and a ">" that stand as they are for a tag's; an
  // escaped one ("&lt;") it shows.
  if (lane.lane == Lane::Untagged && (as_is || lane.in_tag)) {
    if (lane.in_tag) {
      if (cp == '>' && as_is) {
        lane.in_tag = false;
        // A line's break written as a tag.
        if (lane.hyphen && (lane.tag == "br" || lane.tag == "/br")) lane.hyphen_at_break = true;
      } else if (lane.tag.size() < 3 && cp < 0x80) {
        lane.tag += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp);
      }
      return;
    }
    if (cp == '<') {
      lane.in_tag = true;
      lane.tag.clear();
      return;
    }
  }
  // A hyphen before a line's break may be the line's, not the word's; in a line made
  // of the module's words, where every break is a blank, before a blank too.
  if (lane.hyphen && is_space(cp)) lane.hyphen_at_break = true;
  ReadingRoom room;
  const Reading reading = reading_of(cp, lane.folds, room);
  if (lane.collected) {
    const auto bytes = reading[lane.collect_fold];
    *lane.collected += bytes;
    lane.collected_from->insert(lane.collected_from->end(), bytes.size(), from);
    lane.collected_to->insert(lane.collected_to->end(), bytes.size(), to);
    return;
  }
  const auto bytes = reading[Fold::Read];
  const Kind kind = kind_of(cp, bytes);
  // A passphrase's other forms are compared as they stand: only a form read
  // as a person reads it leaves out a hyphen where a line broke.
  if (lane.folds[static_cast<std::size_t>(Fold::Spaced)] || lane.folds[static_cast<std::size_t>(Fold::Shown)] ||
      lane.folds[static_cast<std::size_t>(Fold::Exact)]) {
    compare(lane, reading, kind, from, to, found, false);
  }
  if (bytes.empty()) return;
  // (Its size first: most characters are one byte and no hyphen.)
  const bool hyphen = bytes.size() == 1 ? bytes[0] == '-' : bytes.size() == 3 && bytes == "\u2010";
  if (lane.hyphen) flush_hyphen(lane, found);
  if (hyphen) {
    lane.hyphen = true;
    lane.hyphen_at_break = false;
    lane.hyphen_from = from;
    lane.hyphen_to = to;
    lane.hyphen_bytes = bytes == "-" ? std::string_view("-") : std::string_view("\u2010");
    return;
  }
  compare(lane, reading, kind, from, to, found, true);
}

// The character through the lane's tracks of the read form (`read`), or of the others.
void compare(LaneState& lane, const Reading& reading, Kind kind, std::size_t from, std::size_t to, Found& found,
             bool read) {
  bool compared = false;
  bool marks = false;
  for (auto& t : lane.tracks) {
    if ((t.p->fold == Fold::Read) != read) continue;
    const auto bytes = reading[t.p->fold];
    if (bytes.empty()) continue;
    marks = step(t, bytes, kind, from, to, lane.last_to, found) || marks;
    compared = true;
  }
  if (read || compared) lane.last_to = to;
  lane.note_tracks(marks);
}

// A plain character of one byte as read, through a lane whose tracks are all of the read
// form and hold only beginnings (none `marked`): `compare`, with nothing of marks or
// quotes to look at. Most characters of a page that spells a beginning come this way.
[[gnu::always_inline]] inline void compare_plain(LaneState& lane, char read, std::size_t at, Found& found) {
  bool begun = false;
  for (auto& t : lane.tracks) {
    const Pattern& p = *t.p;
    t.k = p.next[std::size_t{t.k} * 256 + static_cast<unsigned char>(read)];
    t.from[t.count++ & t.mask] = at;
    if (t.k >= p.found_at) found.add(t.start(t.k), at + 1);
    begun = begun || t.k != 0;
  }
  lane.last_to = at + 1;
  lane.begun = begun;
}

// A hyphen at a line's break may be the line's, or the word's own: each track of a read
// form takes it as the pattern's when the pattern goes on with one there, else as nothing.
void flush_hyphen(LaneState& lane, Found& found) {
  lane.hyphen = false;
  const std::string_view bytes = lane.hyphen_bytes;
  bool marks = false;
  for (auto& t : lane.tracks) {
    if (t.p->fold != Fold::Read) continue;
    if (!lane.hyphen_at_break || (t.k < t.p->text.size() && std::string_view(t.p->text).substr(t.k).starts_with(bytes)))
      marks = step(t, bytes, Kind::Plain, lane.hyphen_from, lane.hyphen_to, lane.last_to, found) || marks;
  }
  if (!lane.hyphen_at_break) lane.last_to = lane.hyphen_to;
  lane.note_tracks(marks);
}

void finish(LaneState& lane, std::string_view text, bool at_end, Found& found) {
  if (lane.hyphen) flush_hyphen(lane, found);
  if (!at_end) return;
  // What ends the text after the last character compared, when it is only white space;
  // counted only for a beginning the text ends in, which reads no more than that after it
  // (a text that begins nothing may run on for megabytes).
  std::optional<std::size_t> trailing;
  auto trailing_count = [&] {
    if (!trailing) {
      const auto rest = text.substr(std::min(lane.last_to, text.size()));
      trailing = trim_space(rest).empty() ? char_count(rest) : 0;
    }
    return *trailing;
  };
  for (const auto& t : lane.tracks) {
    // The text ends inside a beginning of kShortestForm characters or more, as they
    // stand ("two " of "two  spaces-1"): a module that cut its own line leaves it so,
    // and so does a cut of ours.
    if (t.k > 0 && t.start(t.k) < lane.last_to &&
        (t.p->cuttable(t.k) ||
         char_count(text.substr(t.start(t.k), lane.last_to - t.start(t.k))) + trailing_count() >= kShortestForm))
      found.add(t.start(t.k), text.size());
    // A line cut where we cut it ends in "…": no beginning may stand before it, however
    // short, for the cut chose where it ends, not the module.
    if (t.before_ellipsis) found.add(t.ellipsis_from, text.size());
  }
}

}  // namespace

// What the filter looks for, made once from the passphrases.
struct SecretPatterns {
  std::vector<Pattern> patterns;
  std::array<std::vector<std::size_t>, kLanes.size()> in_lane;
  // Lanes that look for the same patterns as the decoded lane.
  std::array<bool, kLanes.size()> alike{};
  // ASCII characters that leave a lane with nothing begun as it is: none that a pattern
  // starts with (folded), and no tag's, quote's or hyphen's.
  std::array<bool, 128> passes{};
  // The bytes the patterns start with, and the folds they are read in.
  std::array<bool, 256> starts{};
  std::array<bool, kFolds> folds{true, false, false, false};
  // Bytes that pass as they stand, in every lane: ASCII, passing, and starting no escape.
  std::array<bool, 256> quiet_raw{};
  // ASCII bytes that every lane reads alike as one plain character, or as nothing: no
  // escape's, tag's, hyphen's, quote's or cut mark's; and what each reads as (0: nothing).
  std::array<bool, 256> plain{};
  std::array<char, 128> read_as{};
  // What the plain run reads past while nothing is begun: plain bytes that read as
  // nothing or start no pattern, and quiet bytes.
  std::array<bool, 256> idle_plain{};
  // The bytes such a run may start with: plain or passing, or a tag's "<".
  std::array<bool, 256> run_starts{};
  // ASCII bytes that the raw lane reads as one plain character of at most one byte in
  // each fold, or as nothing (no tag's, hyphen's, quote's or cut mark's): an escape's
  // letters and signs. What each reads as in each fold (0: nothing).
  std::array<bool, 128> written_plain{};
  std::array<std::array<char, 128>, kFolds> written_as{};
  // The characters from U+0080 to U+00FF that an escape may stand for and leave every lane
  // with nothing begun (`quiet_char`): a page's "&nbsp;", "&copy;", "&sect;", "&deg;".
  std::array<bool, 128> quiet_latin{};
  // The characters below U+0100 that end every beginning of every pattern, whatever was
  // begun: plain, read as something that no pattern holds any byte of.
  std::array<bool, 256> breaks{};
  // And those that read as nothing (blanks, controls, what shows as nothing).
  std::array<bool, 256> reads_nothing{};
  // Whether every pattern is of the read form.
  bool read_only = true;
  // Whether no pattern starts with a "<" or a ">", as read.
  bool quiet_tags = false;
  // Pairs of ASCII characters, as read, after which every pattern of the decoded lane
  // has nothing begun when it had nothing begun before them: bit `second` of
  // `ends_again[first]`.
  std::array<std::array<std::uint64_t, 2>, 128> ends_again{};
  bool ends_again_after(char first, char second) const {
    const auto b = static_cast<unsigned char>(second);
    return (ends_again[static_cast<unsigned char>(first) & 0x7F][b >> 6 & 1] >> (b & 63)) & 1;
  }
  // Pairs of plain bytes, each read as something, the first no quiet byte, after which
  // every pattern of every lane has nothing begun when it had nothing begun before them,
  // where every pattern is of the read form: what the skip passes as it passes a quiet
  // byte. Bit `second` of `quiet_pairs[first]`.
  std::array<std::array<std::uint64_t, 2>, 128> quiet_pairs{};
  bool quiet_pair(char first, char second) const {
    const auto a = static_cast<unsigned char>(first);
    const auto b = static_cast<unsigned char>(second);
    return a < 0x80 && b < 0x80 && ((quiet_pairs[a][b >> 6] >> (b & 63)) & 1);
  }
};

namespace {

// The source's characters one by one, as they stand: bytes that are no UTF-8 one each.
template <class Feed>
void each_raw_char(std::string_view text, std::size_t& at, std::size_t to, Feed feed_char) {
  while (at < to) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, at, cp);
    if (len == 0) {
      cp = kRawByte + static_cast<unsigned char>(text[at]);
      len = 1;
    }
    feed_char(cp, at, at + len);
    at += len;
  }
}

// Whether the text holds the character as it stands, no escape.
bool stands_as_is(std::string_view text, const Unescaper::Char& c) {
  const auto b = static_cast<unsigned char>(text[c.from]);
  if (b < 0x80) return c.cp == b && c.to == c.from + 1;
  char32_t cp = 0;
  const std::size_t len = decode_utf8(text, c.from, cp);
  if (len == 0) return c.cp == kRawByte + b && c.to == c.from + 1;
  return c.cp == cp && c.to == c.from + len;
}

// `quiet_char` of a character past ASCII, whose fold is looked up.
bool quiet_wide_char(const SecretPatterns& compiled, char32_t cp) {
  if (cp >= kRawByte || is_quote(cp)) return false;
  ReadingRoom room;
  const auto reading = reading_of(cp, compiled.folds, room);
  const auto read = reading[Fold::Read];
  if (read == "-" || read == "\u2010") return false;
  return std::ranges::none_of(compiled.patterns, [&](const Pattern& p) {
    std::size_t k = 0;
    for (char b : reading[p.fold]) k = p.next[k * 256 + static_cast<unsigned char>(b)];
    return k != 0;
  });
}

// Whether a character that an escape stands for leaves every lane with nothing begun as
// it is, whatever the lanes read around it: no pattern has begun once what it folds to
// is read, to its last letter (a ligature or a numeral folds to several: "&#xFB01;" is
// "fi", and its "i" may begin a passphrase), and it is no quote or hyphen (a "<" or ">"
// that an escape stands for is no tag's).
[[gnu::always_inline]] inline bool quiet_char(const SecretPatterns& compiled, char32_t cp) {
  if (cp < 0x80) return compiled.passes[cp] || ((cp == '<' || cp == '>') && !compiled.starts[cp]);
  if (cp < 0x100) return compiled.quiet_latin[cp - 0x80];
  return quiet_wide_char(compiled, cp);
}

// Whether the raw lane, with nothing begun, reading `bytes` as they stand (an escape's),
// is left with nothing begun as it is and finds nothing, where some byte starts
// something: each is a plain ASCII character, and what the patterns begin among them
// ends within them ("&sect;" begins "s3cret" with its "s" and ends it with its "e").
// (Kept out of the skip's way: most escapes are written in bytes that start nothing.)
[[gnu::cold]] bool quiet_as_written(const SecretPatterns& compiled, std::string_view bytes) {
  if (!std::ranges::all_of(bytes, [&](char b) { return b >= 0 && compiled.written_plain[static_cast<unsigned char>(b)]; }))
    return false;
  for (const auto index : compiled.in_lane[static_cast<std::size_t>(Lane::Raw)]) {
    const Pattern& p = compiled.patterns[index];
    const auto& as = compiled.written_as[static_cast<std::size_t>(p.fold)];
    std::size_t k = 0;
    for (const char b : bytes) {
      const char r = as[static_cast<unsigned char>(b)];
      if (r == '\0') continue;
      k = p.next[k * 256 + static_cast<unsigned char>(r)];
      if (k >= p.found_at) return false;
    }
    if (k != 0) return false;
  }
  return true;
}

// Past what leaves every lane with nothing begun as it is, in the text and in the escapes
// of such characters (`Unescaper::skip`); the new position. `quiet_reference_at` asks the
// reader the same of the reference where it stands.
template <class Ask>
auto ask_quiet(const SecretPatterns& compiled, Ask ask) {
  const auto quiet_byte = [&](char b) { return b >= 0 && compiled.passes[static_cast<unsigned char>(b)]; };
  return ask(
      quiet_byte, [&](char32_t cp) __attribute__((always_inline)) { return quiet_char(compiled, cp); },
      // Mostly every byte starts nothing.
      [&](std::string_view bytes) { return std::ranges::all_of(bytes, quiet_byte) || quiet_as_written(compiled, bytes); });
}
std::size_t skip_quiet(const SecretPatterns& compiled, Unescaper& reading) {
  return ask_quiet(compiled, [&](auto quiet_byte, auto quiet_char, auto quiet_written) {
    return reading.skip(compiled.quiet_raw, quiet_byte, quiet_char, quiet_written,
                        [&](char first, char second) { return compiled.quiet_pair(first, second); });
  });
}
[[gnu::noinline]] std::optional<Unescaper::QuietReference> quiet_reference_at(const SecretPatterns& compiled,
                                                                            Unescaper& reading) {
  return ask_quiet(compiled, [&](auto quiet_byte, auto quiet_char, auto quiet_written) {
    return reading.quiet_reference_here(quiet_byte, quiet_char, quiet_written);
  });
}

// The lanes, each with a track for each of its patterns, nothing begun.
std::array<LaneState, kLanes.size()> lanes_of(const SecretPatterns& compiled) {
  std::array<LaneState, kLanes.size()> lanes;
  for (auto lane : kLanes) {
    auto& state = lanes[static_cast<std::size_t>(lane)];
    state.lane = lane;
    for (auto index : compiled.in_lane[static_cast<std::size_t>(lane)]) {
      state.tracks.emplace_back(compiled.patterns[index]);
      state.folds[static_cast<std::size_t>(compiled.patterns[index].fold)] = true;
    }
  }
  return lanes;
}

// What a passphrase that does not read as itself is looked for in, undone once: every
// kind of escape undone, and each kind alone, as each reader shows the text.
constexpr std::array<std::uint8_t, 4> kOnceKinds{kEveryEscape, kPageEscapes, kLinkEscapes, kScriptEscapes};

// Every lane through the text once.
void look(const SecretPatterns& compiled, std::string_view text, bool at_end, Found& found) {
  auto lanes = lanes_of(compiled);
  for (auto& state : lanes) state.passes = &compiled.passes;
  auto& raw = lanes[static_cast<std::size_t>(Lane::Raw)];
  auto& decoded_lane = lanes[static_cast<std::size_t>(Lane::Decoded)];
  auto& untagged = lanes[static_cast<std::size_t>(Lane::Untagged)];
  // Where a text holds no escape and no tag, the three lanes read the same characters
  // with the same patterns and stay alike: the raw and the untagged lane then follow the
  // decoded one, which alone compares, and take its state where they part.
  bool raw_follows = compiled.alike[static_cast<std::size_t>(Lane::Raw)];
  bool untagged_follows = compiled.alike[static_cast<std::size_t>(Lane::Untagged)];
  auto part = [&](LaneState& lane, bool& follows) {
    if (!follows) return;
    follows = false;
    // With nothing begun there is nothing to take: a lane follows only from a moment
    // both had nothing begun, and is left as it was then.
    if (decoded_lane.idle()) return;
    const auto which = lane.lane;
    lane = decoded_lane;
    lane.lane = which;
  };
  auto rejoin = [&](const LaneState& lane, bool& follows) {
    if (!follows && compiled.alike[static_cast<std::size_t>(lane.lane)] && !lane.in_tag && lane.idle() &&
        decoded_lane.idle())
      follows = true;
  };
  Unescaper decoded(text);
  std::size_t raw_at = 0;  // how far the raw lane has read
  auto feed_raw = [&](std::size_t to) {
    while (raw_at < to) {
      // What starts nothing, while nothing is begun, passes as it is.
      if (raw.idle() && !raw.in_tag)
        while (raw_at < to && text[raw_at] >= 0 && compiled.passes[static_cast<unsigned char>(text[raw_at])]) ++raw_at;
      if (raw_at < to)
        each_raw_char(text, raw_at, raw_at + 1, [&](char32_t cp, std::size_t from, std::size_t end) { feed(raw, cp, from, end, found); });
    }
  };
  // Undone once, a text reads as the decoded lane reads it wherever no later round undid
  // anything: for a passphrase that reads as itself, the once lane follows the decoded
  // one there too, and reads the text undone once only where a later round undid an
  // escape, from where it last read (what a later round took away, it shows).
  auto& once_lane = lanes[static_cast<std::size_t>(Lane::Once)];
  const bool once_along = compiled.alike[static_cast<std::size_t>(Lane::Once)] && !once_lane.tracks.empty();
  bool once_follows = once_along;
  // Made when first needed, on the heap: an optional's room is cleared when it is made,
  // which would cost a short text more than reading it.
  std::unique_ptr<Unescaper> once;
  std::size_t once_at = 0;       // how far the decoded lane has read, and the once lane with it
  std::size_t once_ahead_to = 0;  // how far the once lane has read past it
  auto read_once = [&](std::size_t to) {
    part(once_lane, once_follows);
    if (!once) once = std::make_unique<Unescaper>(text, 1);
    once->seek(std::max(once_at, once_ahead_to));
    for (Unescaper::Char o{}; (once->position() < to || once->holding()) && once->next(o);) {
      feed(once_lane, o.cp, o.from, o.to, found);
      if (found.any && found.any_only) return;
    }
    once_ahead_to = once->position();
  };
  auto once_idle = [&] { return !once_along || once_follows || once_lane.idle(); };
  auto idle = [&] {
    return decoded_lane.idle() && (raw_follows || raw.idle()) && (untagged_follows || untagged.idle()) && once_idle();
  };
  Unescaper::Char c{};
  for (;;) {
    // Between beginnings: every lane reads a byte that starts nothing and that no
    // lane has to undo alike, and leaves it behind unchanged.
    // So is an escape of such a character, whose own bytes start nothing either ("&lt;").
    if (raw_at == decoded.position() && !decoded.holding() && idle()) {
      raw_at = skip_quiet(compiled, decoded);
      once_at = raw_at;
    }
    // The raw lane, where an escape parted it from the others, while it looks for the
    // same patterns and holds only beginnings: it reads a plain character as they do.
    const auto raw_along = [&] {
      return raw_follows ||
             (compiled.alike[static_cast<std::size_t>(Lane::Raw)] && !raw.marked && !raw.hyphen && !raw.in_tag);
    };
    // A run of plain ASCII characters that stand as they are, the lanes alike: only the
    // decoded lane compares, each character read as the table has it (and the raw lane
    // along, till both have nothing begun and it follows again).
    if (compiled.read_only && raw_at < text.size() && compiled.run_starts[static_cast<unsigned char>(text[raw_at])] &&
        raw_along() && untagged_follows && raw_at == decoded.position() && !decoded.holding() &&
        !decoded.undid_deeper() && !decoded_lane.hyphen) {
      // As far as the once lane reads alike, where it does not follow.
      const std::size_t limit = !once_along || once_follows ? text.size() : std::min(text.size(), once_ahead_to);
      // Made twice, for the raw lane following and apart: it asks after the raw lane only
      // where that is apart.
      const auto run = [&](auto raw_apart) -> std::optional<std::size_t> {
        const auto begun = [&] { return decoded_lane.begun || (raw_apart && raw.begun); };
        std::size_t at = raw_at;
        for (; at < limit; ++at) {
          // With nothing begun, most of a page: what starts nothing ("." too) passes as
          // it is, one look-up a byte.
          if (!begun()) {
            while (at < limit && compiled.idle_plain[static_cast<unsigned char>(text[at])]) ++at;
            if (at == limit) break;
          }
          const auto b = static_cast<unsigned char>(text[at]);
          if (!compiled.plain[b]) {
            if (begun()) break;
            // A tag of such characters ("<br>") passes whole: the untagged lane drops it,
            // and the others read characters that begin nothing.
            if (b == '<' && compiled.quiet_tags) {
              std::size_t end = at + 1;
              while (end < limit && compiled.quiet_raw[static_cast<unsigned char>(text[end])]) ++end;
              if (end < limit && text[end] == '>') {
                at = end;
                continue;
              }
            }
            break;
          }
          const char read = compiled.read_as[b];
          // (Only once begun: before, the look-up above passed it.)
          if (read == '\0') continue;
          // With nothing begun, a character a pattern starts with, and the next one read
          // as something, after which nothing is begun again: neither changes anything.
          if (!begun()) {
            std::size_t second = at + 1;
            while (second < limit && compiled.plain[static_cast<unsigned char>(text[second])] &&
                   compiled.read_as[static_cast<unsigned char>(text[second])] == '\0')
              ++second;
            if (second < limit && compiled.plain[static_cast<unsigned char>(text[second])] &&
                compiled.ends_again_after(read, compiled.read_as[static_cast<unsigned char>(text[second])])) {
              at = second;
              continue;
            }
          }
          if (decoded_lane.marked) {
            Reading reading;
            reading.bytes[0] = {&compiled.read_as[b], 1};
            compare(decoded_lane, reading, Kind::Plain, at, at + 1, found, true);
          } else {
            compare_plain(decoded_lane, read, at, found);
          }
          if (raw_apart) compare_plain(raw, read, at, found);
          if (found.any && found.any_only) return std::nullopt;
        }
        return at;
      };
      const auto ran = raw_follows ? run(std::false_type{}) : run(std::true_type{});
      if (!ran) return;
      if (const std::size_t at = *ran; at != raw_at) {
        decoded.seek(at);
        raw_at = at;
        once_at = at;
        rejoin(raw, raw_follows);
        continue;
      }
    }
    // A reference that the skip found quiet, read where something is begun: "&", as the
    // raw lane reads it first, ends every beginning, and the rest of it begins nothing.
    // Where what it stands for ends every beginning too ("S3c&deg;", read "s3c°"), the
    // lanes all have nothing begun after it; where that reads as nothing ("S3c&NewLine;"),
    // the others go on as they were, and the raw lane has nothing begun.
    if (compiled.read_only && raw_at + 1 < text.size() && text[raw_at] == '&' &&
        (is_name_start(text[raw_at + 1]) ||
         (text[raw_at + 1] == '#' && decoded.number_may_be_ampersand(raw_at))) &&
        raw_along() && untagged_follows && (!once_along || once_follows) && compiled.breaks['&'] &&
        !decoded_lane.hyphen && !decoded_lane.marked && raw_at == decoded.position() && !decoded.holding() &&
        !decoded.undid_deeper()) {
      if (const auto quiet = quiet_reference_at(compiled, decoded); quiet && quiet->c < 0x100) {
        const auto to = quiet->to;
        const bool ends = compiled.breaks[quiet->c];
        // (Undone once, one a later round undid reads as an "&" and letters, which end
        // every beginning: it reads as nothing only to the decoded lane.)
        if (ends || (!quiet->deeper && compiled.reads_nothing[quiet->c])) {
          auto reset = [to](LaneState& lane) {
            for (auto& t : lane.tracks) t.k = 0;
            lane.begun = false;
            lane.last_to = to;
          };
          if (ends) reset(decoded_lane);
          else part(raw, raw_follows);
          if (!raw_follows) reset(raw);
          decoded.seek(to);
          raw_at = to;
          once_at = to;
          rejoin(raw, raw_follows);
          continue;
        }
      }
    }
    if (!decoded.next(c)) break;
    // The once lane: what a later round undid up to this character's end it reads undone
    // once; a character it has not read, which reads so undone once too, it takes as
    // the decoded lane does.
    const bool deeper = decoded.undid_deeper_before(c.to);
    bool once_takes = false;
    if (once_along && c.to > once_ahead_to) {
      if (!once_follows && once_lane.idle() && decoded_lane.idle()) once_follows = true;
      if (deeper) {
        read_once(c.to);
        if (found.any && found.any_only) return;
      } else {
        once_takes = !once_follows;
      }
    }
    // A character that starts nothing, read while nothing is begun, and the bytes it
    // stands in for, which start nothing either ("&amp;" for "&"): every lane is left
    // as it was, and the lanes that followed still follow.
    if (!deeper && c.cp < 0x80 && compiled.passes[c.cp] && decoded_lane.idle() && (raw_follows || raw.idle()) &&
        (untagged_follows || (untagged.idle() && !untagged.in_tag)) && (!once_takes || once_lane.idle())) {
      std::size_t i = raw_at;
      while (i < c.to && text[i] >= 0 && compiled.passes[static_cast<unsigned char>(text[i])]) ++i;
      if (i >= c.to) {
        raw_at = std::max(raw_at, c.to);
        once_at = c.to;
        continue;
      }
    }
    if (once_takes) feed(once_lane, c.cp, c.from, c.to, found);
    once_at = c.to;
    // The raw lane reads what stands in the text up to this character's end: the same
    // character, unless it was an escape.
    const bool as_is = raw_at <= c.from && (c.cp < 0x80 ? c.to == c.from + 1 && c.cp == static_cast<unsigned char>(text[c.from])
                                                        : stands_as_is(text, c));
    if (raw_follows && raw_at == c.from && as_is) {
      raw_at = c.to;
    } else {
      if (raw_at < c.to) part(raw, raw_follows);
      feed_raw(c.to);
    }
    if (!untagged_follows || (c.cp == '<' && as_is)) {
      part(untagged, untagged_follows);
      feed(untagged, c.cp, c.from, c.to, found, as_is);
    }
    feed(decoded_lane, c.cp, c.from, c.to, found);
    rejoin(raw, raw_follows);
    rejoin(untagged, untagged_follows);
    if (found.any && found.any_only) return;
  }
  // What stands for nothing at the text's end ("\\" before a line break), which the
  // raw lane reads as it stands.
  if (raw_at < text.size()) part(raw, raw_follows);
  feed_raw(text.size());
  // What a later round took away at the text's end.
  if (once_along && decoded.undid_deeper_before(text.size())) read_once(text.size());
  if (found.any && found.any_only) return;
  finish(decoded_lane, text, at_end, found);
  if (!raw_follows) finish(raw, text, at_end, found);
  if (!untagged_follows) finish(untagged, text, at_end, found);
  if (once_along) {
    if (!once_follows) finish(once_lane, text, at_end, found);
    return;
  }
  // A passphrase that does not read as itself is looked for in the text undone once
  // whole, with every kind of escape undone and with each kind alone.
  if (found.any && found.any_only) return;
  if (once_lane.tracks.empty()) return;
  const LaneState fresh = once_lane;
  for (const auto kind : kOnceKinds) {
    once_lane = fresh;
    Unescaper reading(text, 1, kind);
    for (Unescaper::Char o{};;) {
      // As in the lanes above, what starts nothing while nothing is begun passes unread.
      if (!reading.holding() && once_lane.idle()) skip_quiet(compiled, reading);
      if (!reading.next(o)) break;
      feed(once_lane, o.cp, o.from, o.to, found);
      if (found.any && found.any_only) return;
    }
    finish(once_lane, text, at_end, found);
  }
}

// The look the long way, what `look` must come to: every lane reads every character of
// the text as it reads it, through its own reader, none following another, none
// passing over what starts nothing.
void look_long_way(const SecretPatterns& compiled, std::string_view text, bool at_end, Found& found) {
  auto lanes = lanes_of(compiled);
  auto& raw = lanes[static_cast<std::size_t>(Lane::Raw)];
  auto& decoded_lane = lanes[static_cast<std::size_t>(Lane::Decoded)];
  auto& untagged = lanes[static_cast<std::size_t>(Lane::Untagged)];
  auto& once_lane = lanes[static_cast<std::size_t>(Lane::Once)];
  std::size_t at = 0;
  each_raw_char(text, at, text.size(), [&](char32_t cp, std::size_t from, std::size_t to) { feed(raw, cp, from, to, found); });
  finish(raw, text, at_end, found);
  Unescaper decoded(text, kUnescapeRounds, kEveryEscape, false);
  for (Unescaper::Char c{}; decoded.next(c);) {
    feed(untagged, c.cp, c.from, c.to, found, stands_as_is(text, c));
    feed(decoded_lane, c.cp, c.from, c.to, found);
  }
  finish(untagged, text, at_end, found);
  finish(decoded_lane, text, at_end, found);
  if (once_lane.tracks.empty()) return;
  // Undone once with every kind of escape undone; a passphrase that does not read as
  // itself, also with each kind alone.
  const bool alike = compiled.alike[static_cast<std::size_t>(Lane::Once)];
  const LaneState fresh = once_lane;
  for (const auto kind : kOnceKinds) {
    if (alike && kind != kEveryEscape) break;
    once_lane = fresh;
    Unescaper reading(text, 1, kind, false);
    for (Unescaper::Char o{}; reading.next(o);) feed(once_lane, o.cp, o.from, o.to, found);
    finish(once_lane, text, at_end, found);
  }
}

// Where the passphrase's long beginning ends: its first kLongBeginning characters, or
// half of them (rounded up, at least kShortestForm) when that is fewer, counting what
// shows as nothing in it not at all; nothing when it has fewer than kShortestForm.
std::optional<std::size_t> long_beginning_end(std::string_view p) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < p.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t len = decode_utf8(p, i, cp, bad);
    i += len > 0 ? len : bad;
    if (len == 0 || !(is_control(cp) || is_default_ignorable(cp))) ends.push_back(i);
  }
  if (ends.size() < kShortestForm) return std::nullopt;
  const std::size_t count = std::min(kLongBeginning, std::max(kShortestForm, (ends.size() + 1) / 2));
  return ends[count - 1];
}

// The passphrase read as `lane` reads a text: its form there, and where the character
// each byte of the form came from starts and ends in it.
struct Form {
  std::string text;
  std::vector<std::size_t> from;
  std::vector<std::size_t> to;
};
Form form_in(Lane lane, Fold fold, std::string_view p) {
  Form out;
  LaneState state;
  state.lane = lane;
  state.folds[static_cast<std::size_t>(fold)] = true;
  state.collect_fold = fold;
  state.collected = &out.text;
  state.collected_from = &out.from;
  state.collected_to = &out.to;
  Found ignored;
  auto feed_char = [&](char32_t cp, std::size_t from, std::size_t to) { feed(state, cp, from, to, ignored); };
  if (lane == Lane::Raw || lane == Lane::Once) {
    std::size_t at = 0;
    each_raw_char(p, at, p.size(), feed_char);
  } else {
    Unescaper decoded(p);
    // Every "<" of its own counts as a tag's, escaped or not: a module that undoes the
    // escapes of what it was sent writes them as tags, which a reader then drops.
    for (Unescaper::Char c{}; decoded.next(c);) feed_char(c.cp, c.from, c.to);
  }
  finish(state, p, false, ignored);
  return out;
}

// For each length k of the form, how many bytes of the passphrase that show its first
// k bytes spell.
std::vector<std::size_t> shown_bytes(std::string_view p, const Form& form) {
  std::vector<std::size_t> before(p.size() + 1, 0);  // bytes that show before each byte
  for (std::size_t i = 0; i < p.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t len = decode_utf8(p, i, cp, bad);
    const std::size_t step = len > 0 ? len : bad;
    const bool shows = len == 0 || !(is_space(cp) || is_control(cp) || is_default_ignorable(cp));
    for (std::size_t k = 1; k <= step; ++k) before[i + k] = before[i] + (shows ? k : 0);
    i += step;
  }
  std::vector<std::size_t> out(form.text.size() + 1, 0);
  for (std::size_t k = 1; k <= form.text.size(); ++k) out[k] = before[form.to[k - 1]];
  return out;
}

}  // namespace

SecretFilter::SecretFilter(std::vector<std::string> passphrases, std::vector<std::string> given)
    : passphrases_(std::move(passphrases)), given_(std::move(given)) {
  std::erase(passphrases_, std::string());
  auto compiled = std::make_shared<SecretPatterns>();
  auto& patterns = compiled->patterns;
  for (const auto& p : passphrases_) {
    // A passphrase that holds a "<" or a ">" is read by the module's own pages as part
    // of a tag, which may swallow any part of it and of the words around it.
    if (p.find_first_of("<>") != std::string::npos) module_text_shown_ = false;
    const auto long_end = long_beginning_end(p);
    for (auto lane : kLanes) {
      // A form this short ("pa" of "Pa<ss12345", all a page's reader leaves of it) is not
      // looked for: it would be found in ordinary words, our own included ("passphrase").
      // The module's words go whole instead, and a text of ours that quotes the module's
      // data hides the passphrase as it stands, blanks and controls and all.
      auto fold = Fold::Read;
      auto form = form_in(lane, fold, p);
      if (char_count(form.text) < kShortestForm) {
        module_text_shown_ = false;
        for (auto other : {Fold::Spaced, Fold::Shown, Fold::Exact}) {
          if (char_count(form.text) >= kShortestForm) break;
          fold = other;
          form = form_in(lane, fold, p);
        }
        if (char_count(form.text) < kShortestForm) continue;
      }
      // The bytes of a read form that spell the passphrase's long beginning; no fewer
      // than kShortestForm characters of it, for a beginning mostly of blanks. (Another
      // form shows fewer: its beginnings tell nothing.)
      std::size_t beginning = 0;
      if (long_end && fold == Fold::Read) {
        while (beginning < form.text.size() && form.from[beginning] < *long_end) ++beginning;
        if (char_count(std::string_view(form.text).substr(0, beginning)) < kShortestForm)
          beginning = first_chars(form.text, kShortestForm).size();
      }
      auto shown = shown_bytes(p, form);
      auto known = std::ranges::find_if(patterns, [&](const Pattern& q) { return q.text == form.text && q.fold == fold; });
      if (known == patterns.end()) {
        patterns.push_back({std::move(form.text), fold, beginning, std::move(shown), {}});
        known = std::prev(patterns.end());
        compiled->folds[static_cast<std::size_t>(fold)] = true;
      } else {
        if (beginning > 0 && (known->beginning == 0 || beginning < known->beginning)) known->beginning = beginning;
        for (std::size_t k = 0; k < shown.size(); ++k) known->shown[k] = std::max(known->shown[k], shown[k]);
      }
      auto& in_lane = compiled->in_lane[static_cast<std::size_t>(lane)];
      const auto index = static_cast<std::size_t>(known - patterns.begin());
      if (std::ranges::find(in_lane, index) == in_lane.end()) in_lane.push_back(index);
    }
  }
  for (auto& p : patterns) p.build();
  for (auto lane : kLanes)
    compiled->alike[static_cast<std::size_t>(lane)] =
        compiled->in_lane[static_cast<std::size_t>(lane)] == compiled->in_lane[static_cast<std::size_t>(Lane::Decoded)];
  // An ASCII character passes a lane with nothing begun when it starts no tag, quote or
  // hyphen, and no pattern starts with what it reads as.
  auto& starts = compiled->starts;
  for (const auto& p : patterns) starts[static_cast<unsigned char>(p.text[0])] = true;
  for (std::size_t b = 0; b < 0x80; ++b) {
    const auto c = static_cast<char>(b);
    ReadingRoom room;
    const auto reading = reading_of(static_cast<char32_t>(b), compiled->folds, room);
    compiled->passes[b] = std::string_view("<>-\"'`").find(c) == std::string_view::npos &&
                          std::ranges::none_of(reading.bytes, [&](std::string_view r) {
                            return !r.empty() && starts[static_cast<unsigned char>(r[0])];
                          });
    compiled->quiet_raw[b] = compiled->passes[b] && !starts_escape(c);
    const auto read = reading[Fold::Read];
    const bool plain_kind = kind_of(static_cast<char32_t>(b), read) == Kind::Plain;
    compiled->plain[b] = read.size() <= 1 && !starts_escape(c) && plain_kind &&
                         std::string_view("<>-").find(c) == std::string_view::npos;
    compiled->read_as[b] = read.empty() ? '\0' : read[0];
    compiled->idle_plain[b] =
        compiled->plain[b] ? compiled->read_as[b] == '\0' || compiled->passes[b] : compiled->quiet_raw[b];
    compiled->run_starts[b] = compiled->plain[b] || compiled->idle_plain[b] || c == '<';
    compiled->written_plain[b] = b != 0 && plain_kind &&
                                 std::string_view("<>-").find(c) == std::string_view::npos &&
                                 std::ranges::all_of(reading.bytes, [](std::string_view r) { return r.size() <= 1; });
    for (std::size_t fold = 0; fold < kFolds; ++fold)
      compiled->written_as[fold][b] = reading.bytes[fold].empty() ? '\0' : reading.bytes[fold][0];
  }
  for (char32_t cp = 0x80; cp < 0x100; ++cp) compiled->quiet_latin[cp - 0x80] = quiet_wide_char(*compiled, cp);
  for (char32_t cp = 0; cp < 0x100; ++cp) {
    ReadingRoom room;
    const auto read = reading_of(cp, compiled->folds, room)[Fold::Read];
    compiled->reads_nothing[cp] = read.empty();
    compiled->breaks[cp] = !read.empty() && read != "-" && read != "\u2010" && kind_of(cp, read) == Kind::Plain &&
                           std::ranges::none_of(patterns, [&](const Pattern& p) {
                             return p.text.find_first_of(read) != std::string::npos;
                           });
  }
  compiled->quiet_tags = !starts['<'] && !starts['>'];
  compiled->read_only = !compiled->folds[static_cast<std::size_t>(Fold::Spaced)] &&
                        !compiled->folds[static_cast<std::size_t>(Fold::Shown)] &&
                        !compiled->folds[static_cast<std::size_t>(Fold::Exact)];
  for (std::size_t first = 1; first < 0x80; ++first)
    for (std::size_t second = 1; second < 0x80; ++second)
      if (std::ranges::all_of(compiled->in_lane[static_cast<std::size_t>(Lane::Decoded)], [&](std::size_t index) {
            const auto& next = patterns[index].next;
            return next[std::size_t{next[first]} * 256 + second] == 0;
          }))
        compiled->ends_again[first][second >> 6] |= std::uint64_t{1} << (second & 63);
  if (compiled->read_only)
    for (std::size_t first = 1; first < 0x80; ++first)
      for (std::size_t second = 1; second < 0x80; ++second) {
        const char a = compiled->read_as[first];
        const char b = compiled->read_as[second];
        if (compiled->quiet_raw[first] || !compiled->plain[first] || !compiled->plain[second] || a == '\0' || b == '\0')
          continue;
        if (std::ranges::all_of(patterns, [&](const Pattern& p) {
              const std::size_t after_first = p.next[static_cast<unsigned char>(a)];
              return p.next[after_first * 256 + static_cast<unsigned char>(b)] == 0;
            }))
          compiled->quiet_pairs[first][second >> 6] |= std::uint64_t{1} << (second & 63);
      }
  if (!patterns.empty()) compiled_ = std::move(compiled);
}

bool SecretFilter::holds_secret(std::string_view words, bool shortcuts) const {
  if (!compiled_ || words.empty()) return false;
  Found found;
  found.any_only = true;
  (shortcuts ? look : look_long_way)(*compiled_, words, true, found);
  return found.any;
}

std::string SecretFilter::hide(std::string_view text, bool shortcuts) const {
  if (!compiled_ || text.empty()) return std::string(text);
  Found found;
  (shortcuts ? look : look_long_way)(*compiled_, text, false, found);
  auto& spans = found.spans;
  if (spans.empty()) return std::string(text);
  std::ranges::sort(spans, {}, &Span::from);
  std::string out;
  std::size_t at = 0;
  // Spans that overlap or touch are one hidden stretch, one "(password)", whichever way
  // of reading found each.
  for (std::size_t k = 0; k < spans.size();) {
    auto [from, to] = spans[k];
    for (++k; k < spans.size() && spans[k].from <= to; ++k) to = std::max(to, spans[k].to);
    out.append(text.substr(at, from - at));
    out += kHidden;
    at = to;
  }
  out.append(text.substr(at));
  return out;
}

Error SecretFilter::hide(const Error& error) const {
  switch (error.kind()) {
    case Error::Kind::Timeout: return Error::timeout(hide(error.detail()));
    case Error::Kind::Disconnected: return Error::disconnected(hide(error.detail()));
    case Error::Kind::Http: return Error::http(hide(error.detail()));
    case Error::Kind::Other: return Error::other(hide(error.detail()));
    default: return error;
  }
}

std::string SecretFilter::shown_name(const std::string& name) const {
  return std::ranges::find(given_, name) != given_.end() ? name : hide(name);
}

SecretFilter joined(const SecretFilter* earlier, std::vector<std::string> passphrases, std::vector<std::string> given) {
  if (earlier) {
    passphrases.insert(passphrases.begin(), earlier->passphrases().begin(), earlier->passphrases().end());
    given.insert(given.begin(), earlier->given().begin(), earlier->given().end());
  }
  std::ranges::sort(passphrases);
  passphrases.erase(std::ranges::unique(passphrases).begin(), passphrases.end());
  std::ranges::sort(given);
  given.erase(std::ranges::unique(given).begin(), given.end());
  return SecretFilter(std::move(passphrases), std::move(given));
}

std::string shown_text(const SecretFilter* secrets, std::string_view, std::string shown) {
  if (!secrets || secrets->empty() || shown.empty()) return shown;
  if (!secrets->module_text_shown() || secrets->holds_secret(shown)) return std::string(kLeftOut);
  return shown;
}

}  // namespace omvela::xpico
