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
        shown = shown_text(&filter, page, answer_text(page));
      }
      EXPECT_EQ(testing::leaked(shown, c.passphrases), std::nullopt) << shown;
      // The module's words go whole, in every spelling.
      EXPECT_TRUE(shown.ends_with(kLeftOut)) << shown;
    }
  }
}

// Spellings a module may use, each found however the words around it run; words that
// hold none are shown as they are.
TEST(SecretFilter, EverySpellingIsFoundAndOtherWordsAreShown) {
  const SecretFilter filter({"hall key&phrase 42", "second-secret"});
  const char* holding[] = {
      "Bad passphrase: hall key&phrase 42",
      "Bad passphrase: hall key&amp;phrase 42",
      "Bad passphrase: hall key&#38;phrase&#x20;42",
      "Bad passphrase: hall%20key%26phrase%2042",
      "passphrase=hall+key%26phrase+42&ok=0",
      R"({"error":"bad passphrase hall key\u0026phrase 42"})",
      "BAD PASSPHRASE: HALL KEY&AMP;PHRASE 42",
      "Bad passphrase: hall&nbsp;key&amp;phrase&nbsp;42",
      "Bad passphrase: hall key&ph\r\nrase 42",
      "<p>Bad passphrase: hall key<br>&amp;phrase 42</p>",
      "<p>Bad passphrase: hall key&amp;<b>phrase</b> 42</p>",
      "Bad passphrase: hall%2520key%2526phrase%252042",  // encoded twice
      "Bad passphrase: hall\x01key\u200B&phrase\u00AD42",
      "Bad passphrase: hall\u202Ekey&phrase\u2066 42\u2069",
      // Inside a tag: a form field's value, a link's query.
      "Key: <input type=password value=\"hall key&amp;phrase 42\"><br>",
      "<p>Saved. <a href=\"/wlan?ssid=Venue&key=hall%20key%26phrase%2042\">Back</a></p>",
      // The module cut its own line inside a passphrase.
      "bad key: second-s",
      "bad key: SECOND-SEC</p>",
      // It quoted a passphrase cut short or masked, and its words go on.
      "key second-secr... is too weak",
      "'second-se\u2026' rejected",
      "second-sec*** is too weak",
      "Bad: hall key&amp;phr\u2022\u2022\u2022\u2022 rejected",
      "key SECOND-SEC . . . is too weak",
      "key second-sec<b>.</b>.. is too weak",
      "&#x27;second-sec&hellip;&#x27; rejected",
      "&apos;second-sec&#8230;&apos; rejected",
      "key=second%2Dsec%E2%80%A6&error=weak",
      R"({"error":"second-sec\u2026 rejected"})",
      "<p>key: hall key&amp;ph&amp;hellip; is too weak</p>",  // escaped twice
      // Its end masked by the dots and stars a form field or a module's page masks with,
      // as they stand or escaped.
      "key second-sec\u25CF\u25CF\u25CF\u25CF is too weak",
      "key second-sec\u2219\u2219\u2219 is too weak",
      "key second-sec\u00B7\u00B7 is too weak",
      "key SECOND-SEC\uFF0A\uFF0A\uFF0A is too weak",
      "key second-sec\u2217 is too weak",
      "key second-sec\u30FB\u30FB\u30FB is too weak",
      "Bad: hall key&amp;phr\u25CB\u25CB\u25CB rejected",
      "key second-sec&#x25CF;&#9679; is too weak",
      "key second-sec&middot;&sdot;&lowast; is too weak",
      "key=second%2Dsec%E2%97%8F%E2%97%8F&error=weak",
      R"({"error":"second-sec\u25cf\u25cf rejected"})",
      // Cut short where its quotes close, in any quotes and their escapes.
      "key 'second-secr' is longer than 11 characters",
      "key \"SECOND-SEC\" rejected",
      "key \u2018second-sec\u2019 rejected",
      "key \u00ABhall key&phr\u00BB rejected",
      "&#39;second-sec&#39; rejected",
      "<p>key &quot;hall key&amp;phr&quot; is too long</p>",
      R"({"error":"key \u0027second-sec\u0027 rejected"})",
      "key=%22second-sec%22&error=long",
      // Characters that show as nothing, inside it.
      "Bad passphrase: second\u034F-secret",
      "Bad passphrase: sec\uFE0Fond-sec\U000E0041ret",
      "Bad passphrase: hall\u3164key&phrase\u180E 42",
      "key 'second-\u034Fsecr' is too long",
      "key second\u200B-sec\u25CF\u25CF is too weak",
      // Eight characters or more of its beginning, whatever follows.
      "key second-sec is too weak", "'key second-sec' is too weak", "key second-sec' is too weak",
      "hall key 42 is a room",
  };
  for (const char* words : holding) {
    EXPECT_TRUE(filter.holds_secret(words)) << words;
    EXPECT_EQ(shown_text(&filter, words, answer_text(words)), kLeftOut) << words;
  }
  // A beginning too short to tell from ordinary words, and words that only go on like one.
  for (const char* words : {"internal error", "<p>Bad passphrase</p>", "hall ke 42 is a room", "second to none",
                            "sec... is too weak", "Saving... second to none", "key second- is too weak",
                            "sec***", "second.. is too weak",
                            // Quoted words that are no beginning of one, or too short a beginning;
                            // a quote that opened before other words; masks after other words.
                            "network 'Office' not found", "key 'sec' is too short", "\"internal error\"",
                            "'key second' is too weak", "key second-' is too weak",
                            "Office \u25CF\u25CF\u25CF connected", "password \u2022\u2022\u2022\u2022\u2022\u2022",
                            "sec\u25CF\u25CF\u25CF", "key \uFF0A\uFF0A\uFF0A \u00B7 1"}) {
    EXPECT_FALSE(filter.holds_secret(words)) << words;
    EXPECT_EQ(shown_text(&filter, words, answer_text(words)), answer_text(words));
  }
  EXPECT_EQ(shown_text(nullptr, "hall key&phrase 42", "hall key&phrase 42"), "hall key&phrase 42");
  // Escaped once, a passphrase's "&amp" and the ";" after it read as one more reference
  // when decoded again: the words are compared after each round.
  EXPECT_TRUE(SecretFilter({"it's &amp"}).holds_secret("<p>Bad: it&apos;s &amp;amp; try again</p>"));
  // A passphrase is compared without what shows as nothing in it, too.
  const SecretFilter joined({"Stage\u034FKey-42"});
  EXPECT_TRUE(joined.holds_secret("Bad passphrase: StageKey-42"));
  EXPECT_EQ(joined.hide("key 'StageKe' and Stage\u200BKey-42"), "key '(password)' and (password)");
}

// Texts of our own that quote a module's data keep their words; each spelling of a
// passphrase in them is marked.
TEST(SecretFilter, HideMarksEachSpellingInPlace) {
  const SecretFilter filter({"first-secret", "hall key&phrase 42"});
  struct Case {
    std::string text, hidden;
  };
  const Case cases[] = {
      {"x first-secret y first-secret", "x (password) y (password)"},
      {"nothing here", "nothing here"},
      {"network \"FIRST%2DSECRET\" and &#x66;irst-secre&#116;", "network \"(password)\" and (password)"},
      {"no saved network is called \"hall\u00A0key\u0026phrase 42\"", "no saved network is called \"(password)\""},
      // Cut short or masked, in the middle and at the start of the words: the mark goes too.
      {"key first-secr... is too weak", "key (password) is too weak"},
      {"first-se\u2026 rejected", "(password) rejected"},
      {"'FIRST-SEC***' rejected", "'(password)' rejected"},
      {"hall key&amp;ph . . . and first&#x2D;sec&hellip;", "(password) and (password)"},
      {"first-sec<b>.</b>.. or first%2Dsec%E2%80%A6", "(password) or (password)"},
      {"\"first-sec\\u2026\" or first-sec&#8230;", "\"(password)\" or (password)"},
      {"first-secret\u2026 or first-sec\u2022\u2022\u2022\u2022 x", "(password) or (password) x"},
      {"fir... first-.. first-s x... saving...", "fir... first-.. first-s x... saving..."},
      {"first-se.. and first-sec x", "(password).. and (password) x"},
      // Masked by other dots and stars, escaped or not.
      {"key first-sec\u25CF\u25CF\u25CF\u25CF is too weak", "key (password) is too weak"},
      {"first-se\u2219\u2219 or FIRST-SEC\u00B7\u00B7 or first-sec\uFF0A\uFF0A x", "(password) or (password) or (password) x"},
      {"first-sec&#x25CF;&#9679; or hall key&amp;phr&middot;&middot;", "(password) or (password)"},
      // Cut short where its quotes close: the quotes stay.
      {"key 'first-secr' is longer than 10 characters", "key '(password)' is longer than 10 characters"},
      {"key \u201Cfirst-sec\u201D or &#39;hall key&amp;phr&#39;", "key \u201C(password)\u201D or &#39;(password)&#39;"},
      {"key \\u0027first-sec\\u0027 rejected", "key \\u0027(password)\\u0027 rejected"},
      // With characters that show as nothing inside.
      {"first\u034F-secret and 'first-\u200Bsecr'", "(password) and '(password)'"},
      // Ordinary quoted words, a short quoted beginning and masks after other words stay.
      {"network 'Office' and 'fir' and Office \u25CF\u25CF and \u2022\u2022\u2022\u2022",
       "network 'Office' and 'fir' and Office \u25CF\u25CF and \u2022\u2022\u2022\u2022"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.hide(c.text), c.hidden) << c.text;
  // A passphrase that holds a tag, quoted inside one of the module's tags.
  const SecretFilter tagged({"it's &trya <b>1"});
  EXPECT_EQ(tagged.hide("<a href=\"/wlan?key=it%27s%20%26trya%20%3Cb%3E1\">x</a>"), "<a href=\"/wlan?key=(password)\">x</a>");
  EXPECT_EQ(tagged.hide("<input value=\"it's &amp;trya &lt;b&gt;1\">"), "<input value=\"(password)\">");
  auto error = filter.hide(Error::http("POST /x: 400 Bad Request: first-secret"));
  EXPECT_EQ(error.kind(), Error::Kind::Http);
  EXPECT_EQ(error.detail(), "POST /x: 400 Bad Request: (password)");
}

// A beginning of eight characters or more is the passphrase's, whatever stands after
// it: a module that cut one short may write anything there, in any letters.
TEST(SecretFilter, ALongBeginningCountsWhateverFollowsIt) {
  const SecretFilter filter({"S3cretPassPhrase!", "Ab!c-d3fghijk"});
  struct Case {
    const char* words;
    const char* hidden;
  };
  const Case cases[] = {
      {"Error: Invalid passphrase stored as S3cretPassPhr (13 of 17 characters)",
       "Error: Invalid passphrase stored as (password) (13 of 17 characters)"},
      {"key S3cretPass#### rejected", "key (password)#### rejected"},
      {"key S3cretPassxxxx rejected", "key (password)xxxx rejected"},
      {"key (S3cretPassPhr) rejected", "key ((password)) rejected"},
      {"key [S3cretPassPhr] rejected", "key [(password)] rejected"},
      {"key \u300AS3cretPassPhr\u300B rejected", "key \u300A(password)\u300B rejected"},
      {"key S3cretPass\u2605\u2605\u2605\u2605 rejected", "key (password)\u2605\u2605\u2605\u2605 rejected"},
      {"key S3cretPass\u22C6\u22C6 or S3cretPass\uFE61\uFE61", "key (password)\u22C6\u22C6 or (password)\uFE61\uFE61"},
      {"S3cretPass\u2218\u2218\u2218 S3cretPass\u25AA\u25AA S3cretPass\u22EE\u22EE",
       "(password)\u2218\u2218\u2218 (password)\u25AA\u25AA (password)\u22EE\u22EE"},
      // Full-width dots read as "...": a cut mark, hidden with it.
      {"key S3cretPass\uFF0E\uFF0E\uFF0E rejected", "key (password) rejected"},
      // Letters spelt as a page may spell them.
      {"key S3cretPass&excl;&excl; rejected", "key (password)&excl;&excl; rejected"},
      // "&hyphen;" is no "-": those words hold "Ab!c" and no more.
      {"key Ab&excl;c&hyphen;d3fgh rejected", "key Ab&excl;c&hyphen;d3fgh rejected"},
      {"key Ab&excl;c-d3fgh rejected", "key (password) rejected"},
      {"key Ab&EXCL;c-D3FGH rejected", "key (password) rejected"},
      {"key &#83&#51&#x63&#114etPass rejected", "key (password) rejected"},
      {"key \uFF33\uFF13\uFF43\uFF52\uFF45\uFF54\uFF30\uFF41\uFF53\uFF53 rejected", "key (password) rejected"},
      {"key s3cretpassphr rejected", "key (password) rejected"},
      {"key S3CRETPASS rejected", "key (password) rejected"},
      {"key S3c\u200Bret\u00ADPa\u2060ss rejected", "key (password) rejected"},
      {"S3cretPa", "(password)"},
      // Seven characters are not enough without a mark or quotes.
      {"key S3cretP rejected", "key S3cretP rejected"},
      {"key Ab!c-d3 rejected", "key Ab!c-d3 rejected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter.hide(c.words), c.hidden) << c.words;
    const bool held = std::string_view(c.words) != c.hidden;
    EXPECT_EQ(filter.holds_secret(c.words), held) << c.words;
    EXPECT_EQ(shown_text(&filter, c.words, answer_text(c.words)), held ? std::string(kLeftOut) : answer_text(c.words))
        << c.words;
  }
  // A passphrase shorter than eight characters keeps the marks and quotes alone.
  const SecretFilter short_one({"Sh0rt7x"});
  EXPECT_FALSE(short_one.holds_secret("key Sh0rt7 (6 of 7 characters)"));
  EXPECT_TRUE(short_one.holds_secret("key Sh0rt7\u2026 rejected"));
  // Its first eight characters counted without what shows as nothing, with blanks.
  const SecretFilter spaced({"two  spaces-1"});
  EXPECT_EQ(spaced.hide("key \uFF54\uFF57\uFF4F  \uFF53\uFF50\uFF41\uFF43 rejected"), "key (password) rejected");
}

TEST(SecretFilter, AShortOrVanishingFormLeavesTheModulesLinesOut) {
  for (const char* p : {"ab<cdefgh>", "a<bcdefgh", "        ", "a       b", "&amp;&amp;&amp;", "ab&lt;cdefgh&gt;"}) {
    const SecretFilter filter({p});
    EXPECT_FALSE(filter.module_text_shown()) << p;
    EXPECT_EQ(shown_text(&filter, "Bad passphrase", "Bad passphrase"), kLeftOut) << p;
  }
  const SecretFilter ordinary({"pass>word123"});
  EXPECT_TRUE(ordinary.module_text_shown());
  // A tag left open before the passphrase swallows it up to its ">".
  const std::string page = "<b Bad: pass>word123";
  EXPECT_EQ(shown_text(&ordinary, page, answer_text(page)), kLeftOut);
}

TEST(SecretFilter, ARecordsPassphrasesAreReadBackWithEveryEntityDecoded) {
  auto record = *wifi::build_config_record(std::vector{wifi::WifiNetwork::wpa2("A", "it's-secret-1")}, {});
  EXPECT_EQ(wifi::record_passphrases(record), std::vector<std::string>{"it's-secret-1"});
  EXPECT_EQ(wifi::collect_secrets(record), (std::vector<std::string>{"it&apos;s-secret-1", "it's-secret-1"}));
}

}  // namespace
}  // namespace omvela::xpico
