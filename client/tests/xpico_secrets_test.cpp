// Passphrases a module was sent, kept out of the lines, errors and quoted openings
// made of its answers, in every form the module may quote them back in.
#include "client/src/wifi/record.hpp"
#include "client/src/xpico/secret_filter.hpp"
#include "client/tests/secret_echo.hpp"

#include <gtest/gtest.h>

namespace omvela::xpico {
namespace {

using testing::Echo;

TEST(SecretFilter, NoFormOfAPassphraseSurvivesWhatTheClientMakesOfAnAnswer) {
  for (const auto& c : testing::secret_cases()) {
    const SecretFilter filter(c.passphrases);
    EXPECT_EQ(filter.module_text_shown(), c.shown) << c.name;
    for (auto form : testing::kEchoForms) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, form.name));
      auto page = testing::echo_page(form.echo, c.passphrases);
      std::string shown;
      if (testing::xml_echo(form.echo)) {
        auto doc = parse_module_xml(page, &filter);
        ASSERT_FALSE(doc);
        shown = doc.error().detail();
      } else {
        shown = shown_text(&filter, answer_text(page));
      }
      EXPECT_EQ(testing::leaked(shown, c.passphrases), std::nullopt) << shown;
      // Only the two characters left before a cut go without a mark.
      if (c.shown && form.echo != Echo::CutShort) {
        EXPECT_NE(shown.find("(password)"), std::string::npos) << shown;
      } else if (!c.shown) {
        EXPECT_TRUE(shown.ends_with(kLeftOut)) << shown;
      }
    }
  }
}

TEST(SecretFilter, WholeTextsAndCuts) {
  const SecretFilter filter({"first-secret", "second-secret", "ap-secret-1", "rhubarb-pie"});
  struct Case {
    std::string text;
    bool cut_at_end;
    std::string hidden;
  };
  const Case cases[] = {
      {"x first-secret y second-secret first-secret ap-secret-1", false,
       "x (password) y (password) (password) (password)"},
      {"nothing here", false, "nothing here"},
      {"mixed &#x66;irst-secre&#116; and first&#45;secret", false, "mixed (password) and (password)"},
      // A short beginning left before a cut goes; a longer one is marked.
      {"internal erro\u2026 see sec\u2026", false, "internal erro\u2026 see \u2026"},
      {"cut at first-se", true, "cut at (password)"},
      {"internal error", true, "internal erro"},
      {"internal error", false, "internal error"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.hide(c.text, c.cut_at_end), c.hidden) << c.text;
  // A module's line may end where the module cut it; a short ending is taken for its own word.
  EXPECT_EQ(filter.module_text("bad key: second-s"), "bad key: (password)");
  EXPECT_EQ(filter.module_text("internal error"), "internal error");

  auto error = filter.hide(Error::http("POST /x: 400 Bad Request: ap-secret-1"));
  EXPECT_EQ(error.kind(), Error::Kind::Http);
  EXPECT_EQ(error.detail(), "POST /x: 400 Bad Request: (password)");
}

TEST(SecretFilter, AShortOrVanishingFormLeavesTheModulesLinesOut) {
  for (const char* p : {"ab<cdefgh>", "a<bcdefgh", "        ", "a       b", "&amp;&amp;&amp;", "ab&lt;cdefgh&gt;"}) {
    const SecretFilter filter({p});
    EXPECT_FALSE(filter.module_text_shown()) << p;
    EXPECT_EQ(filter.module_text("Bad passphrase"), std::nullopt) << p;
    EXPECT_EQ(shown_text(&filter, "Bad passphrase"), kLeftOut);
  }
  const SecretFilter ordinary({"pass>word123"});
  EXPECT_TRUE(ordinary.module_text_shown());
  // A tag left open before the passphrase swallows it up to its ">".
  EXPECT_EQ(ordinary.module_text(answer_text("<b Bad: pass>word123")), "(password)");
}

TEST(SecretFilter, ARecordsPassphrasesAreReadBackWithEveryEntityDecoded) {
  auto record = *wifi::build_config_record(std::vector{wifi::WifiNetwork::wpa2("A", "it's-secret-1")}, {});
  EXPECT_EQ(wifi::record_passphrases(record), std::vector<std::string>{"it's-secret-1"});
  EXPECT_EQ(wifi::collect_secrets(record), (std::vector<std::string>{"it&apos;s-secret-1", "it's-secret-1"}));
}

}  // namespace
}  // namespace omvela::xpico
