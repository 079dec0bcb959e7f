// The module client's pure pieces: answer lines, escaping, XML reading, name checks, Digest.
#include "client/src/xpico/digest.hpp"
#include "client/src/xpico/name_file.hpp"
#include "client/src/xpico/readback.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/scan.hpp"
#include "client/src/xpico/status.hpp"
#include "client/src/xpico/suite.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/xpico/xml.hpp"

#include <gtest/gtest.h>

namespace omvela::xpico {
namespace {

TEST(AnswerText, MakesOneShortLine) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"<html><title>Saved</title><p>All\n  done</p></html>", "Saved All done"},
      {"a<br>b", "a b"},
      {"5 > 3", "5 > 3"},
      {"x < y", "x"},
      {"&amp;lt; &apos; &quot;q&quot;", "&lt; &apos; \"q\""},
      {"", ""},
      // A module's words never drive the terminal.
      {"<p>\x1b[2J\x1b]0;title\x07 Bad request: the clock is wrong</p>", "[2J]0;title Bad request: the clock is wrong"},
      {"Bad value: \xe9t\xe9 is not a name\xc2\x9b", "Bad value: \uFFFDt\uFFFD is not a name"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(c.in), c.want) << c.in;

  // A compressed or binary body is described, not quoted.
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcbH\xcd\xc9\xc9\x07\x00", 17);
  EXPECT_EQ(answer_text(gzip), "17 bytes that are not text");

  std::string exact(200, 'a');
  EXPECT_EQ(answer_text(exact), exact);
  std::string longer = std::string(199, 'a') + "\xC3\xA9\xC3\xA9";  // 201 characters, the cut inside "éé"
  EXPECT_EQ(answer_text(longer), std::string(199, 'a') + "\xC3\xA9\u2026");
}

TEST(HttpError, NamesRequestStatusAndTheModulesWords) {
  EXPECT_EQ(to_string(http_error("POST", "/export/config", 500, "<h1>internal error</h1>")),
            "HTTP: POST /export/config: 500 Internal Server Error: internal error");
  EXPECT_EQ(to_string(http_error("POST", "/x", 404, "<html><h1>404 Not Found</h1></html>")), "HTTP: POST /x: 404 Not Found");
  EXPECT_EQ(to_string(http_error("POST", "/x", 500, "")), "HTTP: POST /x: 500 Internal Server Error");
  EXPECT_EQ(to_string(http_error("GET", "/x", 599, "")), "HTTP: GET /x: 599 <unknown status code>");
  EXPECT_EQ(http_error("GET", "/x", 404, "").kind(), Error::Kind::Http);
}

TEST(Escaping, XmlAndForm) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f &lt;"), "a&amp;b&lt;c&gt;d&quot;e&apos;f &amp;lt;");
  EXPECT_EQ(cdata_escape("A]]>B"), "A]]]]><![CDATA[>B");
  EXPECT_EQ(cdata_escape("]]>]]>"), "]]]]><![CDATA[>]]]]><![CDATA[>");
  EXPECT_EQ(form_encode("100% & more = fun"), "100%25 %26 more %3D fun");
  EXPECT_EQ(form_encode("a+b \xC3\xA9"), "a%2Bb \xC3\xA9");
}

TEST(ModuleXml, AcceptsMarksAndDoctypeAndReportsExcerpts) {
  auto doc = parse_module_xml("\xEF\xBB\xBF\xEF\xBB\xBF\n<?xml version=\"1.0\"?><r><a>1</a></r>\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(child_text(*doc, "a"), "1");

  auto dtd = parse_module_xml(
      "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!DOCTYPE r [\n<!ELEMENT r (a+)>\n<!ENTITY x \"boom\">\n]>\n"
      "<r><a>&x;&amp;</a></r>");
  ASSERT_TRUE(dtd);
  EXPECT_EQ(child_text(*dtd, "a"), "&x;&");  // declared entities stay unexpanded

  auto empty = parse_module_xml("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), Error::Kind::Http);
  EXPECT_TRUE(to_string(empty.error()).starts_with("HTTP: could not parse XML from the module ("));
  EXPECT_TRUE(to_string(empty.error()).ends_with("): "));

  // The opening of an answer that is no XML is quoted without its control characters, or
  // described by its size when it is no text at all.
  auto escapes = parse_module_xml("\x1b[2J\x1b]0;title\x07 Not XML at all, but text\r\nsays the module");
  ASSERT_FALSE(escapes);
  EXPECT_TRUE(to_string(escapes.error()).ends_with("): [2J]0;title Not XML at all, but text  says the module"))
      << to_string(escapes.error());
  auto binary = parse_module_xml(std::string("\x1f\x8b\x08\x00\x01\x02\x03\x04\xff\xfe", 10));
  ASSERT_FALSE(binary);
  EXPECT_TRUE(to_string(binary.error()).ends_with("): 10 bytes that are not text")) << to_string(binary.error());

  auto bad = parse_module_xml("\xEF\xBB\xBF<a><b></a>" + std::string(300, 'z'));
  ASSERT_FALSE(bad);
  auto text = to_string(bad.error());
  EXPECT_NE(text.find("): \xEF\xBB\xBF<a><b></a>"), std::string::npos) << text;
  EXPECT_EQ(char_count(text.substr(text.find("): ") + 3)), 200u);
}

// A module answering a document nested hundreds of thousands deep: refused like any
// unreadable answer, and no walk over a document needs a stack as deep as it.
TEST(ModuleXml, ADocumentNestedTooDeepIsRefusedAndNoWalkRecurses) {
  auto nested = [](std::size_t depth) {
    std::string text = "<?xml version=\"1.0\"?>";
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  EXPECT_TRUE(parse_module_xml(nested(kXmlDepthLimit)));
  for (std::size_t depth : {kXmlDepthLimit + 1, std::size_t{200'000}}) {
    auto deep = parse_module_xml(nested(depth));
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error().kind(), Error::Kind::Http);
    EXPECT_TRUE(to_string(deep.error()).starts_with(
        "HTTP: could not parse XML from the module (elements nested deeper than 64 levels): <?xml version=\"1.0\"?><a><a>"))
        << to_string(deep.error()).substr(0, 200);
  }

  // Built in memory, past any limit a parse would let through.
  pugi::xml_document doc;
  auto n = doc.append_child("r");
  for (int i = 0; i < 1'000'000; ++i) n = n.append_child(i % 2 ? "a" : "b");
  auto item = n.append_child("statusitem");
  item.append_attribute("name") = "Channel";
  item.append_child("value").append_child(pugi::node_pcdata).set_value(" 11 ");
  n.append_child("name").append_child(pugi::node_pcdata).set_value("Deep");
  EXPECT_EQ(element_depth(doc), kXmlDepthLimit + 1);
  EXPECT_EQ(element_depth(doc, 2'000'000), 1'000'003u);
  EXPECT_EQ(item_value(doc, "statusitem", "Channel"), "11");
  EXPECT_EQ(child_text(doc, "name"), "Deep");
  EXPECT_EQ(element_text(doc), "11 Deep");
  std::size_t elements = 0;
  each_element(doc, [&](const pugi::xml_node&) { ++elements; });
  EXPECT_EQ(elements, 1'000'004u);
}

TEST(ModuleXml, ItemsByElementAndNameFirstInDocument) {
  auto doc = parse_module_xml(R"(<statusrecord>
    <statusgroup name="Device"><statusitem name="Build Date"><value> Aug 12 2016 (09:30:00) </value></statusitem>
      <statusitem name="Channel"></statusitem><statusitem name="Mixed">outer<value>inner</value></statusitem></statusgroup>
    <statusgroup name="Access Point"><statusitem name="Channel"><value>11</value></statusitem>
      <statusitem name="Direct"> plain <![CDATA[cd]]> </statusitem>
      <statusitem name="Escapes"><value>&#27;[31mred&#x9b;&#127; one&#10;line</value></statusitem></statusgroup></statusrecord>)");
  ASSERT_TRUE(doc);
  EXPECT_EQ(item_value(*doc, "statusitem", "Build Date"), "Aug 12 2016 (09:30:00)");
  EXPECT_EQ(item_value(*doc, "statusitem", "Channel"), "");  // first one wins, even empty
  EXPECT_EQ(item_value(*doc, "statusitem", "Mixed"), "inner");
  EXPECT_EQ(item_value(*doc, "statusitem", "Direct"), "plain cd");
  EXPECT_EQ(item_value(*doc, "statusitem", "Escapes"), "[31mred one line");
  EXPECT_EQ(item_value(*doc, "statusitem", "channel"), std::nullopt);
  EXPECT_EQ(item_value(*doc, "configitem", "Channel"), std::nullopt);
}

TEST(UnitName, RefusesWhatTheNameFileCannotHold) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"Stage left", ""},
      {"", ""},
      {"a]]>b \"quoted\" & <tag>", ""},
      {"tab\there\nnew line\r", ""},
      {"B\xC3\xBChne \xF0\x9F\x8E\xA4", ""},
      {"\xEF\xBF\xBD", ""},  // U+FFFD is allowed; only U+FFFE and U+FFFF are not
      {std::string("nul\0", 4), "a unit name cannot contain U+0000: the Wi-Fi module's name file could not be read back"},
      {"bell\a", "a unit name cannot contain U+0007: the Wi-Fi module's name file could not be read back"},
      {"v\x0Btab", "a unit name cannot contain U+000B: the Wi-Fi module's name file could not be read back"},
      {"\x1F", "a unit name cannot contain U+001F: the Wi-Fi module's name file could not be read back"},
      {"x\xEF\xBF\xBE", "a unit name cannot contain U+FFFE: the Wi-Fi module's name file could not be read back"},
      {"\xEF\xBF\xBF", "a unit name cannot contain U+FFFF: the Wi-Fi module's name file could not be read back"},
      {"latin1 \xE9t\xE9", "a unit name must be UTF-8 text"},
      {"\xED\xA0\x80", "a unit name must be UTF-8 text"},  // a lone surrogate
      {"\xFF\xBF\xBE", "a unit name must be UTF-8 text"},  // no sequence starts with FF
      // Direction controls show one name as another: "\u202Eevil" reads "live".
      {"\u202Eevil", "a unit name cannot contain U+202E: a direction control makes a name show as another"},
      {"a\u202Ab", "a unit name cannot contain U+202A: a direction control makes a name show as another"},
      {"a\u2066b", "a unit name cannot contain U+2066: a direction control makes a name show as another"},
      {"a\u2069b", "a unit name cannot contain U+2069: a direction control makes a name show as another"},
      {"a\u200Eb", "a unit name cannot contain U+200E: a direction control makes a name show as another"},
      {"a\u200Fb", "a unit name cannot contain U+200F: a direction control makes a name show as another"},
      {"a\u061Cb", "a unit name cannot contain U+061C: a direction control makes a name show as another"},
      {"\u05E9\u05DC\u05D5\u05DD", ""},  // right-to-left letters themselves are names like any other
      // XML takes DEL and the C1 controls, but no face shows them.
      {"a\u0085b", "a unit name cannot contain U+0085: a control character is never shown"},
      {"del\x7F", "a unit name cannot contain U+007F: a control character is never shown"},
      {"csi\u009B[2J", "a unit name cannot contain U+009B: a control character is never shown"},
      // Two units whose names differ only by a character that shows as nothing look the
      // same (the whole set is tried below).
      {"Stage\u200Bleft", "a unit name cannot hold an invisible character (U+200B)"},
      {"a\u2065b\u206Ac", "a unit name cannot hold an invisible character (U+2065)"},
      // Characters that show on their own, however narrow or rare, are names' own.
      {"a\u200Ab\u00A0c\u2070\u034Ed\u17B6\u3163\uFE10\U0001D172\U000E1000", ""},
      {std::string(40, 'x'), ""},
      {"B\u00FChne " + std::string(34, 'x'), ""},  // 40 characters in 41 bytes
      {std::string(41, 'x'), "a unit name has at most 40 characters (this one has 41)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_unit_name(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << to_string(checked.error());
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(to_string(checked.error()), c.error);
    }
  }
}

// Every character Unicode marks default-ignorable shows as nothing, so two units could
// carry names that look the same: a rename refuses each, naming it, and a name read
// from a module is shown without it.
TEST(UnitName, ACharacterThatShowsAsNothingIsRefusedAndDroppedFromNamesReadBack) {
  struct Case {
    char32_t character;
    std::string spelled;
  };
  const Case cases[] = {
      {0x00AD, "U+00AD"},   // soft hyphen
      {0x034F, "U+034F"},   // combining grapheme joiner
      {0x115F, "U+115F"},   // Hangul choseong filler
      {0x17B4, "U+17B4"},   // Khmer vowel inherent AQ
      {0x180E, "U+180E"},   // Mongolian vowel separator
      {0x200B, "U+200B"},   // zero width space
      {0x200C, "U+200C"},   // zero width non-joiner
      {0x200D, "U+200D"},   // zero width joiner
      {0x2060, "U+2060"},   // word joiner
      {0x2062, "U+2062"},   // invisible times
      {0x2063, "U+2063"},   // invisible separator
      {0x3164, "U+3164"},   // Hangul filler
      {0xFE0D, "U+FE0D"},   // variation selector 14
      {0xFEFF, "U+FEFF"},   // zero width no-break space
      {0xFFA0, "U+FFA0"},   // halfwidth Hangul filler
      {0x1D173, "U+1D173"}, // musical symbol begin beam
      {0xE0041, "U+E0041"}, // tag latin capital letter A
      {0xE01EF, "U+E01EF"}, // variation selector 256
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spelled);
    std::string hidden;
    append_utf8(hidden, c.character);
    const auto checked = check_unit_name("Sta" + hidden + "ge");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(to_string(checked.error()), "a unit name cannot hold an invisible character (" + c.spelled + ")");
    EXPECT_EQ(tidy_unit_name(hidden + "Sta" + hidden + hidden + "ge" + hidden), "Stage");
  }
}

// The joiners and emoji selectors that a script or an emoji needs are part of a name
// where they stand between the characters that need them, and a name read back keeps
// them there; anywhere else they show as nothing, so a rename refuses the first one,
// naming it, and a name read back goes without them.
TEST(UnitName, JoinersAndEmojiSelectorsBelongWhereTheWritingNeedsThem) {
  struct Case {
    const char* what;
    std::string name;
    std::string refused;  // the code point a rename names; empty: accepted, and read back as it is
    std::string shown;    // a refused name as read back from a module
  };
  const Case cases[] = {
      // Persian: ZWNJ after a letter that joins on both sides, before one that joins on
      // both or on its right only; marks between pass the join through.
      {"Persian, dual before dual", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", "", ""},
      {"Persian, dual before right-joining", "\u0646\u0627\u0645\u0647\u200C\u0627\u06CC", "", ""},
      {"Arabic marks around it", "\u0628\u0651\u200C\u064E\u0627", "", ""},
      {"Devanagari, ZWNJ after a virama", "\u0915\u094D\u200C\u0937", "", ""},
      {"Devanagari, ZWJ after a virama", "\u0915\u094D\u200D\u0937", "", ""},
      {"emoji style", "\u2764\uFE0F", "", ""},
      {"text style", "\u263A\uFE0E", "", ""},
      {"keycap", "1\uFE0F\u20E3", "", ""},
      {"text style after a check mark", "Done \u2713\uFE0E", "", ""},
      {"emoji style after a letter", "Sta\uFE0Fge", "", ""},
      {"ZWJ sequence", "\U0001F469\u200D\U0001F4BB", "", ""},
      {"ZWJ after emoji style", "\U0001F3F3\uFE0F\u200D\U0001F308", "", ""},
      {"ZWJ after emoji style, twice", "\u2764\uFE0F\u200D\U0001F525", "", ""},
      {"ZWJ after a skin tone", "\U0001F469\U0001F3FD\u200D\U0001F4BB", "", ""},
      {"three emoji joined", "\U0001F9D1\u200D\U0001F91D\u200D\U0001F9D1", "", ""},
      {"all in one name", "Stage \u2764\uFE0F \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", "", ""},
      // Where no writing needs them.
      {"ZWNJ between Latin letters", "a\u200Cb", "U+200C", "ab"},
      {"ZWNJ at the start", "\u200C\u0645\u06CC", "U+200C", "\u0645\u06CC"},
      {"ZWNJ at the end", "\u0645\u06CC\u200C", "U+200C", "\u0645\u06CC"},
      {"ZWNJ doubled", "\u0645\u06CC\u200C\u200C\u062E", "U+200C", "\u0645\u06CC\u062E"},
      {"ZWNJ after a right-joining letter", "\u0627\u200C\u0628", "U+200C", "\u0627\u0628"},
      {"ZWJ between Latin letters", "a\u200Db", "U+200D", "ab"},
      {"ZWJ between an emoji and a letter", "\U0001F469\u200Da", "U+200D", "\U0001F469a"},
      {"ZWJ between a letter and an emoji", "a\u200D\U0001F4BB", "U+200D", "a\U0001F4BB"},
      {"ZWJ after the last emoji", "\U0001F469\u200D", "U+200D", "\U0001F469"},
      {"emoji style at the start", "\uFE0FStage", "U+FE0F", "Stage"},
      {"emoji style after a blank", "Stage \uFE0F", "U+FE0F", "Stage"},
      {"emoji style twice", "\u2764\uFE0F\uFE0F", "U+FE0F", "\u2764\uFE0F"},
      {"another selector after an emoji", "\u2764\uFE00", "U+FE00", "\u2764"},
      {"zero width space between emoji", "\U0001F469\u200B\U0001F4BB", "U+200B", "\U0001F469\U0001F4BB"},
      {"zero width space in a Persian word", "\u0645\u06CC\u200B\u062E", "U+200B", "\u0645\u06CC\u062E"},
      {"soft hyphen in a Persian word", "\u0645\u06CC\u00AD\u062E", "U+00AD", "\u0645\u06CC\u062E"},
      {"word joiner before a selector", "\u2764\u2060\uFE0F", "U+2060", "\u2764\uFE0F"},
      // Read back, a joiner is judged among the characters that are shown.
      {"zero width space before a ZWJ", "\U0001F469\u200B\u200D\U0001F4BB", "U+200B", "\U0001F469\u200D\U0001F4BB"},
      {"the first fault is named", "a\u200Cb\u200B", "U+200C", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checked = check_unit_name(c.name);
    if (c.refused.empty()) {
      EXPECT_TRUE(checked.has_value()) << to_string(checked.error());
      EXPECT_EQ(tidy_unit_name(c.name), c.name);
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(to_string(checked.error()), "a unit name cannot hold an invisible character (" + c.refused + ")");
    EXPECT_EQ(tidy_unit_name(c.name), c.shown);
    EXPECT_TRUE(check_unit_name(c.shown).has_value());
  }
}

// A name read from a module is shown without what a rename would refuse.
TEST(UnitName, ANameFromAModuleIsTidiedToWhatARenameAccepts) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {"Stage left", "Stage left"},
      {"\u202Eevil", "evil"},
      {"\u2067Stage\u2069 \u200Fleft\u061C", "Stage left"},
      {"\uFEFFStage\u200B le\u200C\u200Dft\u2060", "Stage left"},
      {"\u3164 Stage\u00AD left \U000E0041", "Stage left"},
      {"two\u2028lines", "two\nlines"},
      {"bell\a and \x1B[31mred", "bell and [31mred"},
      {"\x01 padded \x02", "padded"},
      {"tab\there", "tab\there"},
      {"a\u0085b\x7F" "c\u009B[2J", "abc[2J"},
      {"latin1 \xE9t\xE9", "latin1 \uFFFDt\uFFFD"},
      {"x\xEF\xBF\xBE", "x"},
      {std::string(5'000'000, 'n'), std::string(40, 'n')},
      {std::string(39, 'x') + "\u00FC\u00FC", std::string(39, 'x') + "\u00FC"},
      // A joiner whose second emoji the cut took ends the name no more.
      {std::string(37, 'x') + "\U0001F469\u200D\U0001F4BB", std::string(37, 'x') + "\U0001F469\u200D\U0001F4BB"},
      {std::string(38, 'x') + "\U0001F469\u200D\U0001F4BB", std::string(38, 'x') + "\U0001F469"},
      // However many selectors stand between an emoji and its joiner, one is kept.
      {[] {
         std::string s = "\U0001F469";
         for (int i = 0; i < 100'000; ++i) s += "\uFE0F";
         return s + "\u200D\U0001F4BB";
       }(),
       "\U0001F469\uFE0F\u200D\U0001F4BB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.substr(0, 40));
    const auto shown = tidy_unit_name(c.stored);
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(check_unit_name(shown).has_value());
  }
}

// What a module's spelling of a suite means, wherever it is read: the saved networks'
// and the access point's alike.
TEST(ModuleStatusRules, ASuitesSpellingIsJudgedByWhatItMeans) {
  using K = SuiteKind;
  const std::pair<const char*, K> cases[] = {
      {"None", K::Open},         {"none", K::Open},       {"NONE", K::Open},          {"Open", K::Open},
      {"Open System", K::Open},  {"Unsecured", K::Open},  {"No security", K::Open},   {"no-encryption", K::Open},
      {"Unencrypted", K::Open},  {"Disabled", K::Open},   {"off", K::Open},           {"WEP", K::Wep},
      {"wep-64", K::Wep},        {"WPA", K::Wpa},         {"WPA-PSK", K::Wpa},        {"WPA1", K::Wpa},
      {"WPA Personal", K::Wpa},  {"WPA2", K::Wpa2},       {"wpa2", K::Wpa2},          {"WPA2-Personal", K::Wpa2},
      {"WPA2-PSK", K::Wpa2},     {"RSN", K::Wpa2},        {"WPA3", K::Wpa3},          {"SAE", K::Wpa3},
      {"WPA/WPA2", K::Wpa},      {"WPA2+WPA3", K::Wpa2},  {"WEP or WPA2", K::Wep},    {"", K::Unknown},
      {"Enterprise", K::Unknown}, {"nonee", K::Unknown},  {"opened", K::Unknown},     {"Sécurisé", K::Unknown},
  };
  for (const auto& [spelling, kind] : cases) EXPECT_EQ(suite_kind(spelling), kind) << spelling;
}

// One value written against what the module's export shows of it: each kind of value is
// read as the module's readers read it, and one the export lacks is either told as not
// shown or, where the change is nothing without it, an error.
TEST(ReadBack, EachValueIsJudgedAsItsKindIsRead) {
  auto value = [](Judge judge, std::string text, std::string absent = {}) {
    return Written{"Item", "", std::move(text), "label", judge, "keeps", {}, std::move(absent), {}};
  };
  struct Case {
    Written written;
    std::optional<std::string> kept;  // none: the export does not show it
    std::string verdict;              // "checked", "unshown", "secret", "skipped" or the error
  };
  auto open_told = value(Judge::Suite, "WPA2");
  open_told.differs_open = "keeps it open";
  auto flag_words = value(Judge::Flag, "Disabled");
  flag_words.flag_words = {{"visible", "hidden"}};
  auto fixed = value(Judge::Text, "40");
  fixed.label.clear();
  const Case cases[] = {
      {value(Judge::Text, " Office "), "Office", "checked"},
      {value(Judge::Text, "Office"), "office", "keeps \"office\""},
      {value(Judge::Name, "Stage\u00ADleft"), "Stageleft", "checked"},
      {value(Judge::Name, "Stage"), "Stage 2", "keeps \"Stage 2\""},
      {value(Judge::Flag, "Enabled"), "ENABLED", "checked"},
      {value(Judge::Flag, "Disabled"), "Off", "checked"},
      {value(Judge::Flag, "Enabled"), "Disabled", "keeps \"Disabled\""},
      {flag_words, "Enabled", "keeps visible"},
      {value(Judge::Suite, "WPA2"), "WPA2-PSK", "checked"},
      {value(Judge::Suite, "None"), "Unsecured", "checked"},
      {value(Judge::Suite, "WPA2"), "WEP", "keeps \"WEP\""},
      {value(Judge::Suite, "WPA"), "WPA2", "keeps \"WPA2\""},
      {open_told, "Open", "keeps it open"},
      {value(Judge::Suite, "WPA2"), "Enterprise", "unshown"},
      {value(Judge::Words, "CCMP TKIP"), "tkip  ccmp", "checked"},
      {value(Judge::Words, "CCMP TKIP"), "CCMP", "keeps \"CCMP\""},
      {value(Judge::Secret, "desk-pass-42"), "<Configured>", "secret"},
      {value(Judge::Secret, "desk-pass-42"), std::nullopt, "secret"},
      {value(Judge::Secret, "desk-pass-42"), "", "keeps"},
      {value(Judge::Secret, ""), "", "skipped"},
      {value(Judge::Text, "Office"), std::nullopt, "unshown"},
      {value(Judge::Suite, "WPA2", "could not read it back"), std::nullopt, "could not read it back"},
      {fixed, "41", "skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written.text + " / " + c.kept.value_or("(none)"));
    Exported exported;
    if (c.kept) exported.emplace("Item", *c.kept);
    auto read = compare_written({c.written}, exported, nullptr);
    std::string verdict;
    if (!read) verdict = to_string(read.error());
    else if (!read->checked.empty()) verdict = "checked";
    else if (!read->unshown.empty()) verdict = "unshown";
    else if (!read->secret.empty()) verdict = "secret";
    else verdict = "skipped";
    EXPECT_EQ(verdict, c.verdict);
  }
}

// How far a failed exchange got, read from our own words only: a module's words in a
// refusal never pass for a lost link.
TEST(ReadBack, HowFarAFailedExchangeGotIsReadFromOurOwnWords) {
  const std::pair<Error, Reach> cases[] = {
      {Error::timeout("waiting for HTTP response (POST http://192.168.0.1:80/import/config: no complete answer within 15 s)"),
       Reach::Sent},
      {Error::timeout("waiting for HTTP response (POST http://192.168.0.1:80/import/config: could not connect within 5 s)"),
       Reach::NotSent},
      {Error::http("POST http://192.168.0.1:80/import/config: reading the answer: end of stream"), Reach::Sent},
      {Error::http("POST http://[::1]:80/import/config: sending: Broken pipe"), Reach::Sent},
      {Error::http("POST http://192.168.0.1:80/import/config: connecting: Connection refused"), Reach::NotSent},
      {Error::http("POST http://unit.local:80/x: looking up unit.local: Host not found"), Reach::NotSent},
      {Error::http("POST /import/config: 500 Internal Server Error: x: reading the answer: y"), Reach::Other},
      {Error::http("POST /import/config: 500 Internal Server Error: http://a: sending: b"), Reach::Other},
      {Error::http("the module asked for a Digest login before and now offers only Basic"), Reach::Other},
      {Error::other("saving the networks: HTTP: POST http://192.168.0.1:80/import/config: sending: x"), Reach::Other},
      {Error::timeout("waiting for HTTP response (POST http://192.168.0.1:80/x: no answer in time)"), Reach::Other},
  };
  for (const auto& [error, reach] : cases) EXPECT_EQ(how_far(error), reach) << to_string(error);
}

TEST(ModuleStatusRules, TidyGuestSecurityAndConnectedNetwork) {
  EXPECT_EQ(tidy_text("Aug 12 2016 (09:30:00)"), "Aug 12 2016");
  EXPECT_EQ(tidy_text("a (b) c (d) e"), "a e");
  EXPECT_EQ(tidy_text("x ) y  ( z"), "x ) y ( z");

  for (auto [suite, want] : {std::pair{"none", ApSecurity::Open}, {"None", ApSecurity::Open}, {"Unsecured", ApSecurity::Open},
                             {"Open", ApSecurity::Open}, {"WEP", ApSecurity::Secured},
                             {"WPA2", ApSecurity::Secured}, {"", ApSecurity::Secured}, {"nonee", ApSecurity::Secured}})
    EXPECT_EQ(ap_security(ApConfig{std::nullopt, std::nullopt, suite, std::nullopt, std::nullopt}), want) << suite;
  EXPECT_EQ(ap_security(ApConfig{}), ApSecurity::Unknown);

  auto guest = [](const char* text) {
    auto doc = parse_module_xml(std::string("<r><configitem name=\"Guest\"><value>") + text + "</value></configitem></r>");
    return ap_config_from(*doc).guest;
  };
  EXPECT_EQ(guest("Enabled"), true);
  EXPECT_EQ(guest("enabled"), true);
  EXPECT_EQ(guest("Disabled"), false);
  EXPECT_EQ(guest(""), false);
  EXPECT_EQ(ap_config_from(*parse_module_xml("<r/>")).guest, std::nullopt);

  auto on = [](std::optional<std::string> state, std::optional<std::string> ssid) {
    ModuleStatus s;
    s.wlan.state = std::move(state);
    s.wlan.ssid = std::move(ssid);
    auto c = connected_ssid(s);
    return c ? std::optional<std::string>(*c) : std::nullopt;
  };
  EXPECT_EQ(on("Disconnected", "Office"), std::nullopt);
  EXPECT_EQ(on("Link down", "Office"), "Office");
  EXPECT_EQ(on(std::nullopt, "Office"), "Office");
  EXPECT_EQ(on("Connected", ""), std::nullopt);
}

TEST(ModuleStatusRules, SavedNetworksInDocumentOrder) {
  auto doc = parse_module_xml(R"(<configrecord>
    <configgroup name="WLAN Profile" instance="Office"/><configgroup name="WLAN Profile" instance="Office"/>
    <configgroup name="WLAN Profile"/><configgroup name="wlan profile" instance="Other"/>
    <configgroup name="WLAN Profile" instance=" Home "/></configrecord>)");
  EXPECT_EQ(saved_networks_from(*doc), (std::vector<std::string>{"Office", "Office", " Home "}));
}

// A profile's suite is its own Security item's; a profile without one exports none,
// whatever the next profile or the access point says.
TEST(ModuleStatusRules, SavedProfilesKeepTheirOwnSuite) {
  auto doc = parse_module_xml(R"(<configrecord>
    <configgroup name="WLAN Profile" instance="Office"><configitem name="Basic"><value name="Suite">WPA2</value></configitem></configgroup>
    <configgroup name="WLAN Profile" instance="Home"><configitem name="Security"><value name="WPAx Passphrase">Configured</value>
      <value name="Suite"> None </value></configitem></configgroup>
    <configgroup name="Access Point" instance="ap0"><configitem name="Suite"><value>WPA2</value></configitem></configgroup>
    </configrecord>)");
  auto profiles = saved_profiles_from(*doc);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].instance, "Office");
  EXPECT_FALSE(profiles[0].values.contains("Security/Suite"));
  EXPECT_EQ(profiles[1].instance, "Home");
  EXPECT_EQ(profiles[1].values.at("Security/Suite"), "None");
}

TEST(ScanResults, ReadsEveryNetworkAsSent) {
  auto doc = parse_module_xml(R"(<results>
    <network><ssid>Office</ssid><ssid>second</ssid><bssid>00:11:22:33:44:55</bssid><channel> +6 </channel>
      <rssi>-48 dBm</rssi><flags>WPA2-PSK</flags>stray
      <network><ssid>Inner</ssid><channel>-1</channel><rssi>-48dBm</rssi></network></network>
    <network><channel>6 GHz</channel><rssi> 12 </rssi></network>
    <network><channel>4294967296</channel><rssi>   </rssi></network></results>)");
  ASSERT_TRUE(doc);
  auto got = collect_scan_results(*doc);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (ScanResult{"Office", "00:11:22:33:44:55", 6u, -48, "WPA2-PSK"}));
  EXPECT_EQ(got[1], (ScanResult{"Inner", "", std::nullopt, std::nullopt, ""}));
  EXPECT_EQ(got[2], (ScanResult{"", "", std::nullopt, 12, ""}));
  EXPECT_EQ(got[3], (ScanResult{"", "", std::nullopt, std::nullopt, ""}));
  EXPECT_TRUE(collect_scan_results(*parse_module_xml("<results/>")).empty());
}

TEST(Digest, AnswersTheRfc7616Examples) {
  const char* challenge_fmt =
      R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm={}, )"
      R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")";
  for (auto [algorithm, response] : {std::pair{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
                                     {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
    auto c = parse_digest_challenge(fmt::format(fmt::runtime(challenge_fmt), algorithm));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->qop, DigestQop::Auth);
    auto value = digest_authorization(*c, DigestInput{"Mufasa", "Circle of Life", "GET", "/dir/index.html", "", 1,
                                                      "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"});
    ASSERT_TRUE(value);
    EXPECT_NE(value->find(fmt::format("response=\"{}\"", response)), std::string::npos) << *value;
    EXPECT_NE(value->find("nc=00000001"), std::string::npos);
    EXPECT_NE(value->find("opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""), std::string::npos);
  }
  // RFC 2069 style: no qop, no nonce count.
  auto old = parse_digest_challenge(R"(  digest realm="r", nonce="n")");
  ASSERT_TRUE(old);
  auto v = digest_authorization(*old, DigestInput{"u", "p", "GET", "/", "", 1, "c"});
  EXPECT_EQ(v->find("nc="), std::string::npos);

  for (auto bad : {R"(Digest nonce="n")", R"(Digest realm="r")", R"(Digest realm="r, nonce="n")",
                   R"(Digest realm="r", nonce="n", algorithm=SHA-999)", R"(Digest realm="r", nonce="n", qop="x")"})
    EXPECT_FALSE(parse_digest_challenge(bad)) << bad;
  auto a = make_cnonce(), b = make_cnonce();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

// A field may hold several challenges, each a scheme with a token or parameters; which
// comma starts the next challenge shows only in what follows it. A challenge that breaks
// off keeps what follows it up to the next one, and reading goes on there.
TEST(Challenges, ReadsEveryChallengeOfAField) {
  auto shown = [](std::string_view field) {
    std::vector<std::string> out;
    for (const auto& c : read_auth_challenges(field)) {
      auto line = c.scheme;
      if (c.token68) line += " ~" + *c.token68;
      for (const auto& p : c.params) line += " " + p.name + "=[" + p.value + "]";
      if (c.fault) line += " !" + *c.fault;
      out.push_back(line + " @" + c.text);
    }
    return out;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(shown(R"(Negotiate YIIBhg==, Digest realm="a, b", NONCE = n/2=,, Basic)"),
            (Lines{"Negotiate ~YIIBhg== @Negotiate YIIBhg==",
                   R"(Digest realm=[a, b] nonce=[n/2=] @Digest realm="a, b", NONCE = n/2=)", "Basic @Basic"}));
  EXPECT_EQ(shown(R"(Newauth realm="apps", type=1, title="Login to \"apps\"", Basic realm="simple")"),
            (Lines{R"(Newauth realm=[apps] type=[1] title=[Login to "apps"] @Newauth realm="apps", type=1, title="Login to \"apps\"")",
                   R"(Basic realm=[simple] @Basic realm="simple")"}));
  EXPECT_EQ(shown(R"(Digest realm="r" x="y, z", w=1, Basic realm="b")"),
            (Lines{R"(Digest realm=[r] !expected a comma after realm @Digest realm="r" x="y, z", w=1)",
                   R"(Basic realm=[b] @Basic realm="b")"}));
  EXPECT_EQ(shown(R"(Digest realm="unterminated, Basic)"),
            (Lines{R"(Digest !unterminated quoted value of realm @Digest realm="unterminated, Basic)"}));
  // Text that names no scheme may hold one the module meant ("x" before Digest): it is
  // kept, with its fault, as far as the next challenge.
  EXPECT_EQ(shown("realm=\"r\", , \"junk\", Digest\"x\", Bearer"),
            (Lines{R"( !it names no login scheme @realm="r")", R"( !it names no login scheme @"junk")",
                   "Digest !no blank after the scheme @Digest\"x\"", "Bearer @Bearer"}));
  EXPECT_EQ(shown(R"("x" Digest realm="y", nonce="z", Basic realm="b")"),
            (Lines{R"( !it names no login scheme @"x" Digest realm="y", nonce="z")", R"(Basic realm=[b] @Basic realm="b")"}));
  EXPECT_EQ(shown(R"(Basic realm="x" Digest realm="y", nonce="z")"),
            (Lines{R"(Basic realm=[x] !expected a comma after realm @Basic realm="x" Digest realm="y", nonce="z")"}));
  EXPECT_EQ(shown("Digest realm=\"f\xFC\\r\", nonce=\xC3\xA4"),
            (Lines{"Digest realm=[f\xFCr] !parameter nonce has no value @Digest realm=\"f\xFC\\r\", nonce=\xC3\xA4"}));
  EXPECT_TRUE(shown(" ,\t, ").empty());
}

TEST(Unicode, LossyDecodeAndSpaces) {
  EXPECT_EQ(lossy_utf8("ok\xFFok\xE2\x82"), "ok\uFFFDok\uFFFD");
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate is no character
  EXPECT_EQ(trim_space("\u3000 a b\u00A0"), "a b");
  EXPECT_EQ(squeeze_space(" a \n\t b "), "a b");
}

}  // namespace
}  // namespace omvela::xpico
