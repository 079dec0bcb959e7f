// Passphrases a module was sent, kept out of the lines, errors and quoted openings
// made of its answers, in every form the module may quote them back in.
#include "client/src/wifi/record.hpp"
#include "client/src/xpico/secret_filter.hpp"
#include "client/tests/secret_echo.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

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
      // The module's words go whole, in every spelling, except where the page holds the
      // passphrase only inside a tag, which no line made of it shows.
      if (form.echo != Echo::FormValue && form.echo != Echo::LinkQuery) {
        EXPECT_TRUE(shown.ends_with(kLeftOut)) << shown;
      }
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
      // Half of a passphrase shorter than sixteen characters is enough: "second-" of
      // "second-secret".
      "key second- is too weak", "key second-' is too weak",
  };
  for (const char* words : holding) {
    EXPECT_TRUE(filter.holds_secret(words)) << words;
    EXPECT_EQ(shown_text(&filter, words, answer_text(words)), kLeftOut) << words;
  }
  // Inside a tag (a form field's value, a link's query) the words hold it, and the line
  // made of them, which drops the tag, shows what is left of them.
  for (const char* words : {"Key: <input type=password value=\"hall key&amp;phrase 42\"><br>",
                            "<p>Saved. <a href=\"/wlan?ssid=Venue&key=hall%20key%26phrase%2042\">Back</a></p>"}) {
    EXPECT_TRUE(filter.holds_secret(words)) << words;
    EXPECT_EQ(shown_text(&filter, words, answer_text(words)), answer_text(words)) << words;
  }
  // A beginning too short to tell from ordinary words, and words that only go on like one.
  for (const char* words : {"internal error", "<p>Bad passphrase</p>", "hall ke 42 is a room", "second to none",
                            "sec... is too weak", "Saving... second to none", "key second is too weak",
                            "sec***", "second.. is too weak",
                            // Quoted words that are no beginning of one, or too short a beginning;
                            // a quote that opened before other words; masks after other words.
                            "network 'Office' not found", "key 'sec' is too short", "\"internal error\"",
                            "'key second' is too weak", "key second' is too weak",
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
      {"fir... first.. firs x... saving...", "fir... first.. firs x... saving..."},
      // Half of a passphrase shorter than sixteen characters, whatever follows it.
      {"first-.. first-s x", "(password).. (password) x"},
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
  // One that begins with the ">" that closes a tag of the module's.
  EXPECT_EQ(SecretFilter({">Secret12"}).hide("line<br>Secret12 x"), "line<br(password) x");
  // One that ends with a backslash, quoted where a script's line breaks after it (which
  // a script's reader reads as nothing): the backslash goes too.
  EXPECT_EQ(SecretFilter({"Secret12\\"}).hide("key Secret12\\\n"), "key (password)\n");
  EXPECT_EQ(SecretFilter({"My\\Pass\\"}).hide("pass: My\\Pass\\\r\n"), "pass: (password)\r\n");
  // One spelt, as the text stands, in the letters of a reference a page writes: inside
  // them, or beginning in them and going on after; where the letters only begin one and
  // end it, the reference stays.
  const SecretFilter written({"mp;Roll2024", "NewLine7!", "lemon-Pass-42"});
  EXPECT_EQ(written.hide("key &amp;Roll2024 x"), "key &a(password) x");
  EXPECT_EQ(written.hide("key &NewLine; x"), "key &(password); x");
  EXPECT_EQ(written.hide("a &lt; b &amp;lt; &LT; c"), "a &lt; b &amp;lt; &LT; c");
  // (The look ahead after the second "&amp;" reads other escapes before its letters are.)
  EXPECT_EQ(written.hide("a'a&amp;amp;'PassPhrase!&amp;\u200BRoll2024\\n"), "a'a&amp;amp;'PassPhrase!&a(password)\\n");
  // What a reference escaped twice or more stands for ("&amp;lt;" reads "&lt;", then "<"),
  // where a passphrase begins with it; where none does, the references stay.
  const SecretFilter twice({"<Secret12"});
  EXPECT_EQ(twice.hide("key &amp;lt;Secret12 x"), "key (password) x");
  EXPECT_EQ(twice.hide("key &amp;amp;lt;Secret12 x"), "key (password) x");
  EXPECT_EQ(twice.hide("a &amp;amp; b &amp;gt; &amp;nbsp;Secret12 c"), "a &amp;amp; b &amp;gt; &amp;nbsp;Secret12 c");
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
      // Seven characters of seventeen are not enough without a mark or quotes; seven of
      // thirteen are half of it.
      {"key S3cretP rejected", "key S3cretP rejected"},
      {"key Ab!c-d3 rejected", "key (password) rejected"},
      {"key Ab!c-d rejected", "key Ab!c-d rejected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter.hide(c.words), c.hidden) << c.words;
    const bool held = std::string_view(c.words) != c.hidden;
    EXPECT_EQ(filter.holds_secret(c.words), held) << c.words;
    EXPECT_EQ(shown_text(&filter, c.words, answer_text(c.words)), held ? std::string(kLeftOut) : answer_text(c.words))
        << c.words;
  }
  // Of a passphrase shorter than sixteen characters half is enough (rounded up, and
  // never fewer than four): seven of eight, four of seven, four of eight.
  const SecretFilter eight({"S3cretP!"});
  EXPECT_EQ(eight.hide("Invalid passphrase stored as S3cretP (7 of 8)"), "Invalid passphrase stored as (password) (7 of 8)");
  EXPECT_EQ(eight.hide("key S3cr rejected"), "key (password) rejected");
  EXPECT_EQ(eight.hide("key S3c x"), "key S3c x");
  const SecretFilter short_one({"Sh0rt7x"});
  EXPECT_TRUE(short_one.holds_secret("key Sh0r (4 of 7 characters)"));
  EXPECT_FALSE(short_one.holds_secret("key Sh0 (3 of 7 characters)"));
  // Its first eight characters counted without what shows as nothing, with blanks.
  const SecretFilter spaced({"two  spaces-1"});
  EXPECT_EQ(spaced.hide("key \uFF54\uFF57\uFF4F  \uFF53\uFF50\uFF41\uFF43 rejected"), "key (password) rejected");
}

TEST(SecretFilter, AShortOrVanishingFormLeavesTheModulesLinesOut) {
  // A ">" too: a tag the module's page left open before the passphrase ends inside it
  // ("<b Bad: pass>word123" shows "word123").
  for (const char* p : {"ab<cdefgh>", "a<bcdefgh", "        ", "a       b", "&amp;&amp;&amp;", "ab&lt;cdefgh&gt;",
                        "pass>word123"}) {
    const SecretFilter filter({p});
    EXPECT_FALSE(filter.module_text_shown()) << p;
    EXPECT_EQ(shown_text(&filter, "Bad passphrase", "Bad passphrase"), kLeftOut) << p;
  }
  EXPECT_TRUE(SecretFilter({"pass=word123"}).module_text_shown());
}

// A passphrase whose letters are too few to look for ("a       b" reads as "ab") is
// still hidden as it stands in a text of ours that quotes the module's data: blanks and
// controls as they are (any blank for a blank), escapes undone, and what shows as
// nothing inside it ignored, as everywhere else.
TEST(SecretFilter, APassphraseMostlyOfBlanksOrControlsIsHiddenAsItStands) {
  using namespace std::string_literals;
  struct Row {
    std::string passphrase;
    std::string text;
    std::string hidden;
  };
  const Row rows[] = {
      {"a       b", "net a       b!", "net (password)!"},
      {"a       b", "net a\u034F       b!", "net (password)!"},        // an invisible mark inside
      {"a       b", "net a       \u200Bb!", "net (password)!"},
      {"a       b", "net a%20%20%20%20%20%20%20b!", "net (password)!"},  // escaped
      {"a       b", "net a&nbsp;\t     b!", "net (password)!"},          // other blanks
      {"a       b", "net a      b!", "net a      b!"},                  // one blank short
      {"        ", "net x        y", "net x(password)y"},
      {"c\0\0\0!"s, "sec\u034F\0\0\0!\n"s, "se(password)\n"},           // controls, a mark inside
      {"c\0\0\0!"s, "sec\0\0!\n"s, "sec\0\0!\n"s},
      // Nothing of it reads as more than a letter: only its own bytes tell it.
      {"\u200B\u200B\u200Ba", "x\u200B\u200B\u200Bay", "x(password)y"},
      // Mostly marks, which a reader drops: its own characters as they stand, with what
      // shows as nothing put between them read past as a reader does.
      {"\u0301\u0301\u0301ab", "x \u0301\u0301\u0301ab y", "x (password) y"},
      {"\u0301\u0301\u0301ab", "x \u0301\uFEFF\u0301\u200B\u0301ab y", "x (password) y"},
      {"\u0301\u0301\u0301ab", "x \u0301\u0301ab y", "x \u0301\u0301ab y"},
  };
  for (const auto& row : rows) {
    const SecretFilter filter({row.passphrase});
    EXPECT_FALSE(filter.module_text_shown()) << quoted(row.passphrase);
    EXPECT_EQ(filter.hide(row.text), row.hidden) << quoted(row.text);
  }
}

// A page's reader undoes an escape once. Undone again, as the look also reads a text a
// module escaped twice, what the passphrase itself holds may be undone too, or its first
// letters joined to an escape before it: the words as a reader sees them still count.
TEST(SecretFilter, APassphraseIsFoundInTheTextUndoneOnceAsAReaderShowsIt) {
  struct Row {
    const char* passphrase;
    const char* text;
    const char* hidden;
  };
  const Row rows[] = {
      // Undone twice these read "&&&", and "Ab Cz" where "Ab+C" is half of it.
      {"&amp;&amp;&amp;", "net %26amp%3B%26amp%3B%26amp%3B!", "net (password)!"},
      {"Ab+Cd!xy", "key Ab%2BCz", "key (password)z"},
      // Undone twice, "&lt" takes the passphrase's first letters: "<Secret99".
      {"ltSecret99", "key &amp;&#108;tSecret99 x", "key &amp;(password) x"},
      // A "%" before it that spells no character with its first letters is no escape.
      {"Ab!c-d3fhijgk", "key %Ab%21c%2Dd3fhijgk x", "key %(password) x"},
      // Nor is one that a character showing as nothing splits: a reader sees "%21".
      {"Ab!c-d3fhijgk%", "key 60%Ab%2\uFEFF1c%2Dd3fhijgk%60 x", "key 60%(password)%60 x"},
      // Escaped for a page, the passphrase keeps what other readers undo: the page's
      // reader shows a "+", a "%20" or a "\n" in it as they stand.
      {"&3+PA!", "key &amp;3+P x", "key (password) x"},
      {"&3%20PA!", "key &amp;3%2 x", "key (password) x"},
      {"<3\\nPA!", "key &lt;3\\nP x", "key (password) x"},
      // Undone once, "\\" is one "\" before escapes that a later round reads no
      // further: the reading undone once runs ahead of the others and reads the passphrase
      // to its end.
      {"venue-pass-22", "key \\\\&#x76&#x65nue-pass-22 x", "key \\\\(password) x"},
  };
  for (const auto& row : rows) {
    const SecretFilter filter({row.passphrase});
    EXPECT_TRUE(filter.holds_secret(row.text)) << row.text;
    EXPECT_EQ(filter.hide(row.text), row.hidden) << row.text;
  }
  // Undone twice, this text's end is a script's line break, a "\" and a new line, which
  // stands for nothing. Undone once it ends "&#92;\x0a": its last "a", written in five
  // characters, is a beginning of the passphrase cut where the line ends.
  EXPECT_TRUE(SecretFilter({"amp;word"}).holds_secret("%26#92;\\x&#48;&#x61"));
}

// Each spelling a person or a browser reads as the passphrase: the words hold it, a
// line of them is left out, and a text of ours that quotes them marks it.
TEST(SecretFilter, EverySpellingIsReadAsAPersonReadsIt) {
  for (const auto& row : testing::spellings()) {
    SCOPED_TRACE(row.name);
    const SecretFilter filter({row.passphrase});
    EXPECT_TRUE(filter.holds_secret(row.words)) << row.words;
    EXPECT_EQ(shown_text(&filter, row.words, answer_text(row.words)), kLeftOut);
    const auto hidden = filter.hide("network \"" + row.words + "\"");
    EXPECT_TRUE(hidden.find(kHidden) != std::string::npos && hidden.find(row.tell) == std::string::npos) << hidden;
  }
}

// One row a way of writing a character: leave any one out and its row shows the
// passphrase. Each spells a character within the first eight, so no long beginning
// stands unspelt beside it.
TEST(SecretFilter, EveryEscapeIsUndoneBeforeTheWordsAreCompared) {
  struct Row {
    const char* passphrase;
    const char* words;
  };
  const Row rows[] = {
      {"S3cretPassPhrase!", "S3cret&NewLine;PassPhrase!"},     // a name as HTML writes it
      {"S3cretPassPhrase!", "S3cret&NEWLINE;PassPhrase!"},     // in other letter case
      {"S3cretPassPhrase!", "S3cret&nbspPassPhrase!"},         // without its ";"
      {"S3cretPassPhrase!", "S3cret&#80;assPhrase!"},          // a number
      {"S3cretPassPhrase!", "S3cret&#X50;assPhrase!"},         // in hexadecimal
      {"S3cretPassPhrase!", "S3cret&#80assPhrase!"},           // without its ";"
      {"S3cretPassPhrase!", "S3cr&#133;"},                     // 133 as Windows-1252 reads it: "…"
      {"S3cretPassPhrase!", "S3cret&#8\r\n0;assPhrase!"},     // broken across lines
      {"S3cretPassPhrase!", "S3cret%50assPhrase!"},            // a link's escape
      {"S3cretPassPhrase!", "S3cr%E2%80%A6"},                  // one character in three
      {"S3cretPassPhrase!", "S3cret%u0050assPhrase!"},         // an old script's escape()
      {"S3cretPassPhrase!", "S3cret+PassPhrase!"},             // a form's blank
      {"S3cretPassPhrase!", "S3cret\\u0050assPhrase!"},        // JSON
      {"S3cretPassPhrase!", "S3cret\\ud835\\udc0fassPhrase!"}, // JSON's pair for U+1D40F
      {"S3cretPassPhrase!", "S3cret\\u{50}assPhrase!"},        // a script's code point
      {"S3cretPassPhrase!", "S3cret\\x50assPhrase!"},          // a script's byte
      {"S3cretPassPhrase!", "S3cret\\nPassPhrase!"},           // a script's line feed
      {"S3cretPassPhrase!", "S3cret\\\nPassPhrase!"},          // a literal going on on the next line
      {"Don'tTellAnyone1", "Don\\'tTellAnyone1"},              // a quote a literal escapes
      {"Ab!c-d3fghijk", "Ab\\!c\\-d3fghijk"},                 // any mark a literal escapes
      {"S3cretPassPhrase!", "S3cret&amp;#80;assPhrase!"},      // escaped twice
      {"S3cretPassPhrase!", "S3cret&#38;#80;assPhrase!"},      // a reference spelt by a reference
      {"S3cretPassPhrase!", "S3cret%2550assPhrase!"},          // a link's escape escaped
      {"S3cretPassPhrase!", "S3cret&#x25;5&#48;assPhrase!"},  // a link's escape spelt by references
      // With a character that shows as nothing inside the escape, which a reader reads
      // as if it were not there.
      {"S3cretPassPhrase!", "S3cret%5\u200B0assPhrase!"},
      {"S3cretPassPhrase!", "S3cret%\uFEFF50assPhrase!"},
      {"S3cretPassPhrase!", "S3cret&#8\u2060" "0;assPhrase!"},
      {"S3cretPassPhrase!", "S3cret&New\u00ADLine;PassPhrase!"},
      {"S3cretPassPhrase!", "S3cret\\u00\u034F" "50assPhrase!"},
      {"S3cretPassPhrase!", "S3cret%25\u200B50assPhrase!"},      // and escaped twice
      {"S3cretPassPhrase!", "S3cret&amp;#\u200B80;assPhrase!"},
      {"S3cretPassPhrase!", "S3cret&N\u200Bew%4Cine;PassPhrase!"},
      // ... and one that an escape inside stands for, which the next round reads past.
      {"Rock&Roll2024", "Rock&am&#8203;p;Roll2024"},
      {"Rock&Roll2024", "Rock&am%E2%80%8Bp;Roll2024"},
      {"Rock&Roll2024", "Rock&#&#xFEFF;38;Roll2024"},
      // A reference whose ";" a later round makes than its name's ("&%2359;" is "&#59;",
      // then ";"): the round after that undoes it.
      {"iPass-2024", "&imath&%2359;Pass-2024"},
      // A letter past ASCII that a passphrase begins with, or that folds to letters one
      // goes on from ("\u00DF" is "ss"), named where nothing is begun before it.
      {"\u00C9t\u00E9-Pass-2024", "&Eacute;t&eacute;-Pass-2024"},
      {"S3cretPassPhrase!", "&szlig;3cretPassPhrase!"},
  };
  for (const auto& row : rows) {
    const SecretFilter filter({row.passphrase});
    EXPECT_TRUE(filter.holds_secret(row.words)) << row.words;
    EXPECT_EQ(filter.hide(std::string("key ") + row.words + " x"), "key (password) x") << row.words;
  }
}

// One row a way Unicode writes the same letter: its own fold (NFKC_Casefold), marks
// dropped, dotless and dotted i as i. Leave any one out and its row shows the passphrase.
TEST(SecretFilter, LettersAreComparedAsUnicodeFoldsThem) {
  struct Row {
    const char* passphrase;
    const char* words;
  };
  const Row rows[] = {
      {"Kiosk-Sister-9", "kIOSK-sISTER-9"},                                           // ASCII case
      {"Kiosk-Sister-9", "K\u0131osk-S\u0131ster-9"},                                 // Turkish dotless i
      {"Kiosk-Sister-9", "K\u0130OSK-S\u0130STER-9"},                                 // Turkish dotted I
      {"Kiosk-Sister-9", "\u212Aiosk-Sister-9"},                                      // the Kelvin sign
      {"Kiosk-Sister-9", "Kio\u017Fk-Si\u017Fter-9"},                                 // long s
      {"Kiosk-Sister-9", "\uFF2B\uFF49\uFF4F\uFF53\uFF4B\uFF0D\uFF33ister-9"},          // full width
      {"Kiosk-Sister-9", "\U0001D542\U0001D55A\U0001D560\U0001D564\U0001D55C-Sister-9"},  // double-struck
      {"Kiosk-Sister-9", "\U0001D646\U0001D65E\U0001D664\U0001D668\U0001D660-Sister-9"},  // sans-serif bold italic
      {"Kiosk-Sister-9", "\u24C0\u24D8\u24DE\u24E2\u24DA-Sister-9"},                    // circled
      {"Kiosk-Sister-9", "Ki\u00F3\u015Bk-\u0160ister-9"},                             // marks, made one with their letter
      {"Kiosk-Sister-9", "Kio\u0301\u0327s\u0308k-Sister-9"},                          // marks after their letter
      {"S3cretPassPhrase!", "S\u00B3cretPassPhrase!"},                                // a superscript digit
      {"Office-Wifi-99", "O\uFB03ce-Wi\uFB01-99"},                                    // ligatures
      {"ive-Pass1", "&#xFB01;ve-Pass1"},                          // the last letter of an escaped ligature
      {"iPass1234", "%E2%85%A6Pass1234"},                         // of an escaped numeral ("vii")
      {"\u039A\u03C9\u03B4\u03B9\u03BA\u03CC\u03C2-2024", "\u039A\u03A9\u0394\u0399\u039A\u039F\u03A3-2024"},  // Greek capitals
      {"S3cretPassPhrase!", "S3cret-\r\nPassPhrase!"},                                // a hyphen where a line broke
      {"S3cretPassPhrase!", "S3cret\u2010\nPassPhrase!"},                             // the hyphen's own character
      {"S3cretPassPhrase!", "S3cret-<br>PassPhrase!"},                                 // a break written as a tag
      {"Kiosk-Sister-9", "Kiosk-\nSister-9"},                                         // the passphrase's own hyphen there
  };
  for (const auto& row : rows) {
    const SecretFilter filter({row.passphrase});
    EXPECT_TRUE(filter.holds_secret(row.words)) << row.words;
    EXPECT_EQ(filter.hide(std::string("key ") + row.words + " x"), "key (password) x") << row.words;
  }
  // A hyphen elsewhere is a hyphen; words that only begin like it stay.
  const SecretFilter filter({"S3cretPassPhrase!"});
  for (const char* words : {"S3cret-PassPhrase", "Kiosk", "S3cret -- Pass"}) EXPECT_FALSE(filter.holds_secret(words)) << words;
}

TEST(SecretFilter, ARecordsPassphrasesAreReadBackWithEveryEntityDecoded) {
  auto record = *wifi::build_config_record(std::vector{wifi::WifiNetwork::wpa2("A", "it's-secret-1")}, {});
  EXPECT_EQ(wifi::record_passphrases(record), std::vector<std::string>{"it's-secret-1"});
  EXPECT_EQ(wifi::collect_secrets(record), (std::vector<std::string>{"it&apos;s-secret-1", "it's-secret-1"}));
}

// A reference the look passed while nothing was begun, met again inside a beginning: one
// that ends the beginning ends it, one that reads as nothing goes on it, in the text
// decoded, and the text as it stands has nothing begun after either.
TEST(SecretFilter, AReferenceMetAgainInsideABeginningReadsAsItDid) {
  const SecretFilter filter({"S3cretPassPhrase!", "venue-pass-22"});
  struct Row {
    const char* text;
    const char* hidden;
  };
  const Row rows[] = {
      {"&NewLine;key S3c&NewLine;retPassPhrase! x", "&NewLine;key (password) x"},
      {"&Tab;venu&Tab;e-pass-22 x", "&Tab;(password) x"},
      {"&nbsp;S3c&nbsp;ret&nbsp;PassPhrase!", "&nbsp;(password)"},
      {"&shy;S3cr&shy;etPa&shy;ss x", "&shy;(password) x"},
      {"&deg; S3c&deg;retPassPhrase!", "&deg; S3c&deg;retPassPhrase!"},
      {"&lt;venu&lt;e-pass-22", "&lt;venu&lt;e-pass-22"},
      {"&amp;x S3cretPa&amp;ssPhrase!", "&amp;x (password)&amp;ssPhrase!"},
      {"&amp;x S3cret&amp;PassPhrase!", "&amp;x S3cret&amp;PassPhrase!"},
      // Cut marks written as references cut a beginning, as they stand after one.
      {"&ast;x S3cr&ast;&ast;&ast; y", "&ast;x (password) y"},
      {"&period;x S3cr&period;&period;&period; y", "&period;x (password) y"},
      // A beginning as the text stands, apart from the one decoded after "&Tab;", ends at
      // the "&" of "&deg;".
      {"&deg;&Tab;x venu&Tab;S3cretPa&deg;ssPhrase!", "&deg;&Tab;x venu&Tab;(password)&deg;ssPhrase!"},
      // Read as it stands, the text spells the passphrase around the reference.
      {"&deg; S3cret&deg;PassPhrase! S3cretPassPh&deg;", "&deg; S3cret&deg;PassPhrase! (password)&deg;"},
      // An "&" escaped twice, read as the next round reads it: an "&" again, a "<", and a
      // line break, which reads as nothing only once undone twice.
      {"&amp;amp;x S3cretPa&amp;amp;ssPhrase!", "&amp;amp;x (password)&amp;amp;ssPhrase!"},
      {"&amp;amp;x S3cret&amp;amp;PassPhrase!", "&amp;amp;x S3cret&amp;amp;PassPhrase!"},
      {"&amp;lt;x venu&amp;lt;e-pass-22", "&amp;lt;x venu&amp;lt;e-pass-22"},
      {"&amp;NewLine;x S3c&amp;NewLine;retPassPhrase!", "&amp;NewLine;x (password)"},
      // An "&" that a round after the next reads with the name after it ("&#114;", "r").
      {"&amp;amp;x S3c&amp;amp;#114;etPassPhrase!", "&amp;amp;x (password)"},
      // An "&" that stands for itself, before a name that is none or letters that begin
      // none, and a name no ";" closes.
      {"&foo;x S3cret&foo;PassPhrase!", "&foo;x S3cret&foo;PassPhrase!"},
      {"x&Failed venu&Failed S3cretPa&Failed", "x&Failed venu&Failed (password)&Failed"},
      {"&S3cretPassPhrase! S3c&S3cretPassPhrase!", "&(password) S3c&(password)"},
      // Numeric references, read where they stand: one that ends a beginning, one that
      // reads as nothing, and an "&" that the next round reads with what follows it.
      {"S3cretPa&#167;ssPhrase! S3cret&#xA7;PassPhrase!", "(password)&#167;ssPhrase! S3cret&#xA7;PassPhrase!"},
      {"S3c&#10;retPassPhrase!", "(password)"},
      {"&#38;x S3c&#38;#114;etPassPhrase!", "&#38;x (password)"},
      {"&copyx S3cr&copyetPassPhrase!", "&copyx S3cr&copyetPassPhrase!"},
      // A numeric reference for an "&" that stays one, however written, one the next round
      // reads with the name after it, and one written as such a reference begins ("r").
      {"S3cretPa&#38;ssPhrase! S3cret&#x26;PassPhrase!", "(password)&#38;ssPhrase! S3cret&#x26;PassPhrase!"},
      {"S3cretPa&#0038ssPhrase! S3cretPa&#X026;ssPhrase!", "(password)&#0038ssPhrase! (password)&#X026;ssPhrase!"},
      {"&#38;NewLine;x S3c&#38;NewLine;retPassPhrase!", "&#38;NewLine;x (password)"},
      {"S3c&#0114;etPassPhrase! x", "(password) x"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(filter.hide(row.text), row.hidden) << row.text;
    EXPECT_EQ(filter.hide(row.text, false), row.hidden) << row.text;
  }
  struct Other {
    const char* passphrase;
    const char* text;
    const char* hidden;
  };
  const Other others[] = {
      // Escaped twice, the "&" an escape stood for begins another ("&#51;" is "3").
      {"S3cretPassPhrase!", "&amp;x S&amp;#51;cretPassPhrase!", "&amp;x (password)"},
      // As the text stands, the "&" goes on the beginning ("Rock&" of "Rock&lt;Roll9").
      {"Rock&lt;Roll9", "&lt;x Rock&lt;Roll9", "&lt;x (password)"},
      // As the text stands, the "&" and the name's first letter go on the beginning.
      {"xyzab&dq", "&deg;x xyzab&deg;", "&deg;x (password)eg;"},
  };
  for (const auto& row : others) {
    const SecretFilter other({row.passphrase});
    EXPECT_EQ(other.hide(row.text), row.hidden) << row.text;
    EXPECT_EQ(other.hide(row.text, false), row.hidden) << row.text;
  }
}

// The look's shortcuts (lanes that follow one another where they read alike, runs of
// what starts nothing passed over, escapes of such characters skipped) come to what
// every lane reading every character finds: pieces of passphrases in their spellings,
// with escapes, tags, marks, quotes, hyphens and what shows as nothing around them.
TEST(SecretFilter, ItsShortcutsFindWhatReadingEveryCharacterFinds) {
  constexpr std::string_view kPieces[] = {
      "S3c",    "ret",     "S3cret",  "Pass",     "Phrase!",  "PassPhrase!", "&#80;",   "%50",     "\\u0050", "&amp;",
      "&amp;amp;", "&#38;", "&",      "&am",      "p;",       "&#8203;",     "\u200B", "\u00AD", "\u0301",  "Rock",
      "Roll2024", "venue",  "-pass",  "-22",      "-",        "\u2010",     " ",       "\n",     "\r\n",   "\t",
      "<br>",   "<b>",     "</b>",    "<",        ">",        "&lt;",        "&gt;",    "...",     ".",        "\u2026",
      "*",      "\u25CF", "'",       "\"",      "\u00AB",  "\u00BB",     "+",       "%20",     "%26",      "%2526",
      "\uFF33", "\u017F", "e\u0301", "x",      "Office",   "a",           "b",       "&nbsp;",  "&NewLine;", "\\'",
      "&3",     "+PA!",    "PA!",     "xy",       "<3",       "\\n",       "zz",      "a%20b",   "%2B",      "\\x2B",
      "Don",    "'t",      "\\\\",  "Tell1",    "\\u0027", "%27",        "&#39;",   "&apos;",  "\\x5C",   "%5C",
      "lt;",    "amp;",    "quot;",   "nbsp;",    "NewLine;", "&szlig;",   "&laquo;", "&raquo;", "&shy;",    "&Eacute;",
      "&deg;",  "&Tab;",   "deg;",    "the",      "not",      "se",          "sav",     "num;",    "semi;",
  };
  const SecretFilter filters[] = {
      SecretFilter({"S3cretPassPhrase!", "venue-pass-22"}),
      SecretFilter({"Rock&Roll2024"}),
      SecretFilter({"a        b"}),
      SecretFilter({"Pa<ss12345"}),
      SecretFilter({"S3cr\u00E9t-Pass"}),
      SecretFilter({"&3+PA!xy"}),
      SecretFilter({"<3\\nPA!zz"}),
      SecretFilter({"a%20b-c-d"}),
      SecretFilter({"Don't\\Tell1"}),
      SecretFilter({"mp;Roll2024", "NewLine7!"}),
  };
  // Two ways of reading find stretches that touch ("a%20b</b>..." cut, then "a%20b'" at
  // the end): one stretch hidden, whichever found each.
  const auto touching = "\\u0027a%20bDon'\u00AD.\u2026\n\u0301\na%20b</b>...a%20b'";
  EXPECT_EQ(filters[7].hide(touching), "\\u0027(password)Don'\u00AD.\u2026\n\u0301\n(password)'");
  EXPECT_EQ(filters[7].hide(touching, false), filters[7].hide(touching));
  std::mt19937 random(64);
  for (int n = 0; n < 6000; ++n) {
    std::string text;
    const std::size_t pieces = 1 + random() % 16;
    for (std::size_t k = 0; k < pieces; ++k) text += kPieces[random() % std::size(kPieces)];
    for (const auto& filter : filters) {
      ASSERT_EQ(filter.hide(text), filter.hide(text, false)) << text << " / " << filter.passphrases()[0];
      ASSERT_EQ(filter.holds_secret(text), filter.holds_secret(text, false)) << text << " / " << filter.passphrases()[0];
    }
  }
}

}  // namespace
}  // namespace omvela::xpico
