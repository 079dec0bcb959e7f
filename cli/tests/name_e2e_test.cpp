// `name` against a simulated Wi-Fi module: read, rename and read back.
#include "cli/tests/omvela_process.hpp"
#include "cli/tests/units_sim_fixture.hpp"
#include "client/tests/xpico_fake_module.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

namespace omvela::cli {
namespace {

using testing::LocalUnits;
using testing::run_omvela;

TEST(NameCommand, RenamesAndReadsBackThroughTheModule) {
  LocalUnits units({DeviceType::Rx}, Protocol::V4_0, true);
  // The control port in the address says nothing about the module: --http-port does.
  const std::vector<std::string> module{"--http-port", units.web_port(0), "name", units.addr(0)};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = module;
    args.insert(args.end(), more.begin(), more.end());
    return run_omvela(args);
  };

  const std::string tricky = "Stage \"left\" ]]> & <front>";
  auto renamed = with({tricky});
  EXPECT_EQ(renamed.code, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "renamed to \"Stage \\\"left\\\" ]]> & <front>\"\n");
  auto read = with({});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, tricky + "\n");

  // A name the file could not hold is refused before anything is written.
  auto refused = with({"bell\a"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "error: a unit name cannot contain U+0007: the Wi-Fi module's name file could not be read back\n");
  auto c1 = with({"a\u0085b"});
  EXPECT_EQ(c1.code, 1);
  EXPECT_EQ(c1.err, "error: a unit name cannot contain U+0085: a control character is never shown\n");
  // So is one that would show as another name.
  auto reversed = with({"\u202Eevil"});
  EXPECT_EQ(reversed.code, 1);
  EXPECT_EQ(reversed.err, "error: a unit name cannot contain U+202E: a direction control makes a name show as another\n");
  // Or look like another: "Sta<soft hyphen>ge" shows as "Stage".
  for (auto [hidden, spelled] : {std::pair{"\u00AD", "U+00AD"}, {"\u3164", "U+3164"}, {"\U000E0041", "U+E0041"}}) {
    auto invisible = with({std::string("Sta") + hidden + "ge"});
    EXPECT_EQ(invisible.code, 1);
    EXPECT_EQ(invisible.err, fmt::format("error: a unit name cannot hold an invisible character ({})\n", spelled));
  }
  EXPECT_EQ(with({}).out, tricky + "\n");

  // The joiners a Persian word, a conjunct or an emoji needs are the name's own: the
  // confirmation shows them as they are, and the name reads back as written.
  const std::string joined =
      "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \U0001F469\u200D\U0001F4BB "
      "\U0001F3F3\uFE0F\u200D\U0001F308 \u0915\u094D\u200D\u0937";
  auto persian = with({joined});
  EXPECT_EQ(persian.code, 0) << persian.err;
  EXPECT_EQ(persian.out, "renamed to \"" + joined + "\"\n");
  EXPECT_EQ(with({}).out, joined + "\n");
  // Between Latin letters a joiner only hides.
  auto hidden = with({"Sta\u200Cge"});
  EXPECT_EQ(hidden.code, 1);
  EXPECT_EQ(hidden.err, "error: a unit name cannot hold an invisible character (U+200C)\n");

  auto empty = with({""});
  EXPECT_EQ(empty.out, "renamed to \"\"\n");
  EXPECT_EQ(with({}).out, "\n");
}

TEST(NameCommand, FailedReadWritesNothing) {
  const std::string port = std::to_string(testing::closed_port());
  auto run = run_omvela({"--http-port", port, "name", "127.0.0.1", "New"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("error: reading the name from the Wi-Fi module: ")) << run.err;

  auto bad = run_omvela({"name", "stage-left"});
  EXPECT_EQ(bad.err, "error: \"stage-left\" is not an IP address (or IP:PORT)\n");
}

// A module answering every request with a document nested 200,000 deep (1.4 MB, under
// the body limit): the console says the answer cannot be read, as for any other.
TEST(NameCommand, ADocumentNestedTooDeepIsAnErrorNotACrash) {
  std::string deep = R"(<?xml version="1.0"?>)";
  for (int i = 0; i < 200'000; ++i) deep += "<a>";
  for (int i = 0; i < 200'000; ++i) deep += "</a>";
  testing::FakeModule module([&](const testing::SeenRequest&) { return testing::ok(deep); });
  const std::string port = std::to_string(module.port());
  const std::string refused =
      "HTTP: could not parse XML from the module (elements nested deeper than 64 levels): <?xml version=\"1.0\"?><a><a>";
  // Each command reads 1.4 MB more than once: under a sanitizer on a busy machine that
  // takes longer than a command is usually given.
  const auto limit = std::chrono::seconds(180);
  auto name = run_omvela({"--http-port", port, "name", "127.0.0.1"}, limit);
  EXPECT_EQ(name.code, 1) << name.err.substr(0, 300);
  EXPECT_TRUE(name.err.starts_with("error: reading the name from the Wi-Fi module: " + refused)) << name.err.substr(0, 300);
  auto wifi = run_omvela({"--http-port", port, "wifi", "status", "127.0.0.1"}, limit);
  EXPECT_EQ(wifi.code, 1) << wifi.err.substr(0, 300);
  EXPECT_TRUE(wifi.err.starts_with("error: " + refused)) << wifi.err.substr(0, 300);
}

// A module's answers that would clear the terminal and retitle it, or that are no text
// at all: the console shows them without a control character, or by their size. A name
// read back is shown without the characters that show as nothing, too.
TEST(NameCommand, AModulesControlBytesNeverReachTheTerminal) {
  const std::string escapes = "\x1b[2J\x1b]0;title\x07 Bad request";
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcbH\xcd\xc9\xc9\x07\x00", 17);
  std::atomic<int> mode = 0;
  testing::FakeModule module([&](const testing::SeenRequest&) {
    switch (mode.load()) {
      case 0: return testing::status(500, escapes);
      case 1: return testing::ok(escapes);
      case 2: return testing::status(500, gzip);
      default:
        return testing::ok("<xml><name><![CDATA[Stage\x1b[2J\x07\xc2\x9b\u00AD\u3164 left\U000E0041]]></name>"
                           "<sample>ms</sample></xml>");
    }
  });
  auto name = [&] { return run_omvela({"--http-port", std::to_string(module.port()), "name", "127.0.0.1"}); };
  const std::string context = "error: reading the name from the Wi-Fi module: HTTP: ";
  auto refused = name();
  EXPECT_EQ(refused.err, context + "GET /ajax/fs/config.xml: 500 Internal Server Error: [2J]0;title Bad request\n");
  mode = 1;
  auto not_xml = name();
  EXPECT_TRUE(not_xml.err.starts_with(context + "could not parse XML from the module (")) << not_xml.err;
  EXPECT_TRUE(not_xml.err.ends_with("): [2J]0;title Bad request\n")) << not_xml.err;
  mode = 2;
  EXPECT_EQ(name().err, context + "GET /ajax/fs/config.xml: 500 Internal Server Error: 17 bytes that are not text\n");
  mode = 3;
  auto named = name();
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(named.out, "Stage[2J left\n");
}

}  // namespace
}  // namespace omvela::cli
