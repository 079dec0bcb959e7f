// Texts compared as a person reads them: the committed fold table against ICU's own
// NFKC_Casefold, character by character, wherever both come from one Unicode release.
#include "client/src/lib/fold.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/lib/unicode_fold_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

namespace omvela {
namespace {

// What ICU makes of one character: NFKC_Casefold, decomposed, without marks, white
// space and controls, and the dotless i as i. Composed again after, which with every
// mark gone puts back only Hangul syllables: the table keeps those whole.
std::string icu_fold(char32_t cp, const icu::Normalizer2& casefold, const icu::Normalizer2& nfd,
                     const icu::Normalizer2& nfc) {
  UErrorCode status = U_ZERO_ERROR;
  const auto folded = casefold.normalize(icu::UnicodeString(static_cast<UChar32>(cp)), status);
  const auto decomposed = nfd.normalize(folded, status);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    const auto kind = u_charType(c);
    if (kind == U_NON_SPACING_MARK || kind == U_ENCLOSING_MARK || kind == U_COMBINING_SPACING_MARK ||
        kind == U_CONTROL_CHAR || u_isUWhiteSpace(c))
      continue;
    kept.append(c == 0x0131 ? UChar32{'i'} : c);
  }
  const auto composed = nfc.normalize(kept, status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

TEST(TextFold, EveryCharacterFoldsAsIcusNfkcCasefold) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  const auto icu_version = fmt::format("{}.{}.{}", version[0], version[1], version[2]);
  if (icu_version != unicode::kFoldVersion) {
    GTEST_SKIP() << "ICU speaks Unicode " << icu_version << " and the table " << unicode::kFoldVersion
                 << ": run scripts/gen-unicode-tables on the data of ICU's release to compare them";
  }
  UErrorCode status = U_ZERO_ERROR;
  const auto* casefold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  const auto* nfd = icu::Normalizer2::getNFDInstance(status);
  const auto* nfc = icu::Normalizer2::getNFCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::size_t differ = 0;
  std::array<char, 4> self{};
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const auto ours = std::string(folded_char(cp, self));
    const auto icus = icu_fold(cp, *casefold, *nfd, *nfc);
    if (ours != icus && ++differ <= 20)
      ADD_FAILURE() << fmt::format("U+{:04X}: {} where ICU gives {}", static_cast<std::uint32_t>(cp), omvela::quoted(ours), omvela::quoted(icus));
  }
  EXPECT_EQ(differ, 0u);
}

// The table's look-up needs its entries sorted and apart.
TEST(TextFold, TheTableIsSortedAndItsEntriesApart) {
  for (std::size_t i = 1; i < unicode::kFold.size(); ++i) EXPECT_GT(unicode::kFold[i].first, unicode::kFold[i - 1].last) << i;
  EXPECT_EQ(folded_text("S\u0130\u0301 \u212A\u017F\uFF21\U0001D400"), "siksaa");
}

}  // namespace
}  // namespace omvela
