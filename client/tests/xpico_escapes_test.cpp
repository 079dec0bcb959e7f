// The reader that undoes the escapes of a module's pages, links and scripts: what its
// shortcuts hand out against what every round reading every character hands out.
#include "client/src/xpico/escapes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace omvela::xpico {
namespace {

// The pieces a module's pages and links are made of where escapes crowd: references in
// any case, with and without their ";", escaped once or more, broken by blanks or by what
// shows as nothing; names that a later round may join to an "&" before them ("not",
// "lt;", "frac12"), or end with a ";" a round makes ("&Tab&%2359;" reads "&Tab&#59;",
// then "&Tab;", then a tab), or with what shows as nothing inside ("&am&#8203;p;" reads
// "&am\u200Bp;", then "&"); words that begin no name, or begin one only as far as a
// later round lets them ("&Fa%69led", "&fa" and "llingdotseq;"), or only names of what
// ends a name before them ("the", "not"), or of what does not ("num;", "semi;",
// "ZeroWidthSpace;"); and the starters, digits and marks around them.
constexpr std::string_view kPieces[] = {
    "&",      "&amp;",  "&AMP;",   "&#38;",  "&#x26;", "&amp;amp;", "&lt;", "&Lt",   "&copy",  "&not",   "&notin;",
    "&foo;",  "&NewLine;", "&Tab;", "&nbsp;", "&sect;", "&#",        "&#8",  "&#x",   "#",      ";",      "amp",
    "amp;",   "lt;",    "not",     "notin",  "frac12", "copy",      "S3c",   "x",     "6",      "38",     "x26",
    "%",      "%26",    "%2526",   "%25",    "%u0026", "%E2%80%A6", "+",     "\\",    "\\u0026", "\\x26",  "\\u{26}",
    "\\'",    "\\\n",   "u",       "{",      "}",      " ",         "\n",    "\t",    "\u200B", "\u00AD", "\u00E9",
    ".",      "<",      ">",       "'",      "\xFF",    "Tab",       "%23",   "59;",   "#59;",   "#x6C;",  "l",
    "&Tab",   "&%2359;", "&amp;#x6C;", "&am",   "p;",     "&#8203;", "&#xFEFF;", "%E2%80%8B",
    "Failed", "fa",     "llingdotseq;", "ai",    "led",    "Copyright", "&fa",     "%69",   "Ot;",
    "the",    "ta;",    "num;",    "semi;",  "NewLine;", "ZeroWidthSpace;", "Hat;",
};

std::string random_text(std::mt19937& random) {
  std::string out;
  const std::size_t pieces = 1 + random() % 24;
  for (std::size_t k = 0; k < pieces; ++k) out += kPieces[random() % std::size(kPieces)];
  return out;
}

using Read = std::tuple<char32_t, std::size_t, std::size_t, bool>;  // a character, and whether a later round undid up to it

// Every character the reader hands out, the look's way: past what it has no use for
// (`quiet`) wherever nothing is held, when asked.
std::vector<Read> read_all(std::string_view text, std::uint8_t rounds, std::uint8_t kinds, bool shortcuts,
                           bool skipping) {
  const auto quiet_byte = [](char b) { return b >= 0 && b != 'n' && b != 'N'; };
  const auto quiet_char = [](char32_t c) { return c != 'n' && c != 'N'; };
  std::array<bool, 256> quiet_raw{};
  for (int b = 0; b < 0x80; ++b) quiet_raw[b] = quiet_byte(static_cast<char>(b)) && !starts_escape(static_cast<char>(b));
  Unescaper reader(text, rounds, kinds, shortcuts);
  std::vector<Read> out;
  for (Unescaper::Char c{};;) {
    if (skipping && !reader.holding())
      reader.skip(
          quiet_raw, quiet_byte, quiet_char,
          [&](std::string_view bytes) { return std::ranges::all_of(bytes, quiet_byte); }, [](char, char) { return false; });
    if (!reader.next(c)) break;
    out.emplace_back(c.cp, c.from, c.to, reader.undid_deeper_before(c.to));
  }
  return out;
}

std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == '\\' ? fmt::format("\\x{:02X}", c) : std::string(1, c);
  return out;
}

// What the reader hands out with its shortcuts (an "&" that no round changes, read at
// once; a run of them, walked once) is what every round reading every character in turn
// hands out; and what the look skips is only what it has no use for.
TEST(Unescaper, ItsShortcutsComeToWhatEveryRoundReadsInTurn) {
  // A text whose look ahead after an "&" reads other escapes while the skip still asks
  // about the one it stands at; one that writes each name again where what ends it
  // changes what the name reads as (a blank, a ";", what shows as nothing), and words
  // alike in their first letters before an "&" an escape stands for, which only the later
  // ones make a name of; then texts made at random.
  std::vector<std::string> texts{" &copy%u0026&#\u200Bx26\\'&amp;amp;Failed&Tab&foo;&foo;\\\\\n&#x26;;",
                                 "&copy<&copy \n;&copy;&copy\u200B;&Failed.&Failed \t;&lt.&lt \r\n;&lt\u00AD;&notit&notin;",
                                 "&amp;longleftz &amp;LongLeftArrow; &amp;longleftarrow;",
                                 "&longleftarrowx.&longleftarrow;&LongLeftArrowX.&LongLeftArrow;&NotLessLessX<&NotLessLess;"};
  // Enough such words, then the name, that the reader's memories of words and of names
  // hold the name where they held some of them.
  std::string crowded;
  for (int k = 0; k < 300; ++k) crowded += fmt::format("&amp;longleftz{} &longleftz{}.", k, k);
  crowded += "&amp;longleftarrow; &longleftarrow;";
  texts.push_back(crowded);
  // A page escaped twice throughout, where a name a later round makes ("not") sets the
  // reader reading ahead: each "&" after it is handed out from what it read ahead, as
  // the text after it lets it (a word, a name again, an "&" escaped a third time).
  texts.push_back("x&amp;amp;not&amp;amp;the&amp;amp;Failed&amp;amp;notin;&amp;amp;amp;lt;&amp;amp;&amp;amp;x&amp;amp;not");
  // An "&" escaped twice before a name its ";" closes, met twice, the skip reading the
  // second from what it kept of the first: a name whose letters are of use, one that
  // reads as a starter of another kind of escape, as an "&" again, or as a name again.
  // And before a name no ";" closes, ended by what goes on none in any round, or by an
  // escape a round makes a letter of; escaped again, up to one time more than the rounds.
  for (const std::string_view twice :
       {"&amp;nbsp;", "&amp;bsol;u006E", "&amp;percnt;6E", "&amp;plus;", "&amp;not;", "&amp;amp;", "&amp;amp;lt;",
        "&AMP;lt;x", "&#38;amp;Failed", "&amp;not<", "&#38;copy&lt;", "&amp;no&#116;<", "&amp;not&#105;n;",
        "&amp;amp;not.", "&amp;amp;amp;not.", "&amp;amp;amp;amp;not.", "&amp;amp;notin&amp;"})
    texts.push_back(fmt::format("{} {}.{}", twice, twice, twice));
  // A name after an "&" escaped twice, and after it an "&" escaped once or more before
  // letters: those that begin only names of what ends a name ("the", "not"), and those a
  // later round makes a name of what goes on one ("se" and "&#109;i;" read "semi;", a
  // ";" that closes the name before it: "&hearts;" two rounds on), or that begin with a
  // name written without its ";" that reads as an "&" again ("ampsemi;" reads "&semi;").
  for (const std::string_view twice :
       {"&amp;the&amp;not<", "&amp;amp;the&amp;amp;not&amp;amp;the.", "&amp;hearts&amp;se&#109;i;",
        "&amp;hearts&amp;amp;se&#109;i;", "&amp;lt&amp;num;x", "&amp;hearts&amp;the", "&amp;hearts&amp;ampsemi;",
        // (The "&" a script's escape stands for, and a name after what stands for nothing.)
        "&Tab\\x26\\\nsemi;<"})
    texts.push_back(fmt::format("{} {}.{}", twice, twice, twice));
  std::mt19937 random(64);
  for (int n = 0; n < 20000; ++n) texts.push_back(random_text(random));
  for (const auto& text : texts) {
    for (const auto& [rounds, kinds] : {std::pair<std::uint8_t, std::uint8_t>{kUnescapeRounds, kEveryEscape},
                                        {kUnescapeRounds, kPageEscapes},
                                        {1, kEveryEscape}}) {
      const auto long_way = read_all(text, rounds, kinds, false, false);
      ASSERT_EQ(read_all(text, rounds, kinds, true, false), long_way) << shown(text) << " rounds " << int{rounds};
      // Skipped: characters the look has no use for, made of bytes it has no use for;
      // the others as the long way reads them.
      const auto skipped = read_all(text, rounds, kinds, true, true);
      std::size_t kept = 0;
      for (const auto& [cp, from, to, deeper] : long_way) {
        if (kept < skipped.size() && std::get<0>(skipped[kept]) == cp && std::get<1>(skipped[kept]) == from &&
            std::get<2>(skipped[kept]) == to) {
          ++kept;
          continue;
        }
        ASSERT_TRUE(cp != 'n' && cp != 'N') << shown(text) << " skipped at " << from;
        for (auto k = from; k < to; ++k) ASSERT_TRUE(text[k] >= 0 && text[k] != 'n' && text[k] != 'N') << shown(text);
      }
      ASSERT_EQ(kept, skipped.size()) << shown(text);
    }
  }
}

}  // namespace
}  // namespace omvela::xpico
