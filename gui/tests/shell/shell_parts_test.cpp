// The entry and the shell's parts that need no display: the face choice, the app's
// logging, the stored documents, the bridge's messages, how the window draws and the
// executable's faces when no display is there.
#include "gui/src/main/app_logging.hpp"
#include "gui/src/install/hook.hpp"
#include "gui/src/main/face.hpp"
#include "cli/tests/omvela_process.hpp"
#include "gui/src/shell/bridge_message.hpp"
#include "gui/src/shell/documents.hpp"
#include "gui/src/shell/drawing.hpp"
#include "gui/src/shell/shell_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace omvela::shell {
namespace {

using app::Json;

// The window face is expected in three cases: no arguments at all, `--demo` alone, or a first
// argument that begins with the hook prefix. Position decides: `--omv-hook-unknown --demo` gives
// App although that hook name is unknown, while `--demo --omv-hook-updated` gives Console. An
// empty string still counts as an argument, so it gives Console where the empty list gives App.
// The match is exact in case and in dashes.
TEST(Face, ChosenFromTheArguments) {
  struct Case {
    std::vector<std::string> args;
    app::Face face;
  };
  const std::vector<Case> cases = {
      {{}, app::Face::App},
      {{"--demo"}, app::Face::App},
      {{"--omv-hook-updated"}, app::Face::App},
      {{"--omv-hook-unknown", "--demo"}, app::Face::App},
      {{"--demo", "extra"}, app::Face::Console},
      {{"--DEMO"}, app::Face::Console},
      {{"-demo"}, app::Face::Console},
      {{"--demo", "--omv-hook-updated"}, app::Face::Console},
      {{"status", "--omv-hook-install"}, app::Face::Console},
      {{"--omv-hoo"}, app::Face::Console},
      {{""}, app::Face::Console},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::choose_face(c.args, install::kHookPrefix), c.face) << ::testing::PrintToString(c.args);
  }
  // Unlike choose_face, wants_demo is given the whole command line with the program's path in
  // front. A hook argument before `--demo` must not hide it.
  const std::vector<std::string> hooked{"/bin/omvela", "--omv-hook-updated", "--demo"};
  EXPECT_TRUE(app::wants_demo(hooked));
  EXPECT_FALSE(app::wants_demo(std::vector<std::string>{"/bin/omvela", "--Demo"}));
}

TEST(AppLogging, Filter) {
  // An absent setting and one that cannot be parsed both end at Warn, so a mistyped filter neither
  // silences the app nor stops it.
  EXPECT_EQ(app::app_filter(std::nullopt).max_level(), log::Level::Warn);
  EXPECT_EQ(app::app_filter("no such filter ==").max_level(), log::Level::Warn);
  EXPECT_EQ(app::app_filter("debug").max_level(), log::Level::Debug);
  // A directive for one target overrides the general level: omvela::shell logs at Trace although
  // the text starts with `warn`.
  EXPECT_EQ(app::app_filter("warn,omvela::shell=trace").level_for("omvela::shell"), log::Level::Trace);
}

TEST(ShellConfig, WindowAndPolicy) {
  const auto config = build_shell_config();
  EXPECT_EQ(config.window.title, "Omvela Pro Configurator by Kavrel Ltd — www.kavrel.com");
  EXPECT_EQ(config.window.width, 1360);
  EXPECT_EQ(config.window.height, 860);
  EXPECT_EQ(config.window.min_width, 980);
  EXPECT_EQ(config.window.min_height, 620);
  EXPECT_EQ(config.window.background.red, 0x1d);
  EXPECT_EQ(config.window.background.green, 0x22);
  EXPECT_EQ(config.window.background.blue, 0x27);
  // The version is a literal here, so raising it in the configuration fails this test until this
  // line follows.
  EXPECT_EQ(config.version, "0.1.1");
  // The policy names no script source, so scripts fall back to `default-src 'self'` and inline
  // ones are blocked. Inline styles and `data:` images are the two exceptions it grants.
  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  // The path of this address, `/index.html`, has the leading slash that serve_document requires.
  EXPECT_EQ(page_uri(config), "omvela://app/index.html");
}

// Reads the page's source file byte for byte; binary mode keeps line endings as they are. A file
// that cannot be opened gives an empty string, not an error.
std::string ui_file(const std::string& name) {
  std::ifstream in(std::string(OMVELA_UI_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StoredDocuments, ServeThePagesDocumentsAndNothingElse) {
  const std::vector<std::pair<std::string, std::string_view>> documents = {
      {"index.html", "text/html"}, {"app.js", "text/javascript"}, {"naming.js", "text/javascript"},
      {"kit_match.js", "text/javascript"}, {"style.css", "text/css"}, {"preview.js", "text/javascript"}};
  // Equal counts, together with the loop below finding each listed name, leave no room for a
  // stored document missing from this list. A new document therefore needs a row here.
  ASSERT_EQ(stored_documents().size(), documents.size());
  for (const auto& [name, type] : documents) {
    auto served = serve_document("/" + name);
    // Must stop the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(served) << served.error();
    // Compares what is served with the file in the source folder, so a stored copy that has fallen
    // behind its source fails here.
    EXPECT_EQ(served->body, ui_file(name)) << name;
    EXPECT_EQ(served->content_type, type);
    EXPECT_EQ(served->is_page, name == "index.html");
  }
  EXPECT_EQ(serve_document("/")->body, ui_file("index.html"));
  // Paths are matched as written: another case, a shortened extension or a missing leading slash
  // is refused, and `/../index.html` is not resolved to the page.
  for (const char* path : {"/index.htm", "/INDEX.HTML", "/../index.html", "/ui/app.js", "/etc/passwd", "index.html"})
    EXPECT_FALSE(serve_document(path)) << path;
}

TEST(StoredDocuments, BrokenStreamsAreRefused) {
  const auto& stored = stored_documents().front().brotli;
  // The first half of a valid stream must be an error, not a document cut short.
  EXPECT_FALSE(brotli_decompress(stored.first(stored.size() / 2)));
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0x00, 0x13};
  EXPECT_FALSE(brotli_decompress(garbage));
  // No bytes at all count as an incomplete stream, not as an empty document.
  EXPECT_FALSE(brotli_decompress({}));
}

// {"a":{"a":...1...}} with `depth` objects.
std::string nested_objects(int depth) {
  // For depth 2 the result is {"a":{"a":1}}. The text is put together in a loop, so a depth of
  // 100,000 costs no call stack here.
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  return text.append("1").append(static_cast<std::size_t>(depth), '}');
}

TEST(BridgeMessage, ReadsWhatThePageSends) {
  // The spaces around the address must survive: parsing the message does not trim arguments.
  auto call = parse_page_message(R"({"kind":"invoke","cmd":"add_unit","args":{"address":" 10.0.0.7 "}})");
  ASSERT_TRUE(call);
  // std::get throws when the message was read as another kind, which fails the test.
  const auto& invoke = std::get<InvokeCall>(*call);
  EXPECT_EQ(invoke.command, "add_unit");
  EXPECT_EQ(invoke.args, Json::parse(R"({"address":" 10.0.0.7 "})"));
  // Null arguments arrive as an empty object, so the code behind a command can rely on getting an
  // object.
  EXPECT_EQ(std::get<InvokeCall>(*parse_page_message(R"({"kind":"invoke","cmd":"list_units","args":null})")).args,
            Json::object());
  EXPECT_EQ(std::get<AttentionCall>(*parse_page_message(R"({"kind":"attention","level":2})")).kind, 2);
  EXPECT_EQ(std::get<PolicyReport>(*parse_page_message(R"({"kind":"csp","text":"x"})")).text, "x");

  // Errors are compared whole. An unknown command is named in its error, while a wrong shape gets
  // one common wording. Of the two deep messages one nests arrays and the other objects, so the
  // limit of 64 has to count both.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"kind":"invoke","cmd":"List_units"})", "Command List_units not found"},
      {R"({"kind":"invoke","cmd":"plugin:window|set_size"})", "Command plugin:window|set_size not found"},
      {R"({"kind":"invoke","cmd":"apply","args":[1]})", "invalid args for command `apply`: not an object"},
      {R"({"kind":"invoke","cmd":7})", "malformed bridge message"},
      {R"({"kind":"attention","level":3})", "the attention kind is 1 (critical) or 2 (informational)"},
      {R"({"kind":"eval"})", "malformed bridge message"},
      {R"(not json)", "malformed bridge message"},
      {R"([])", "malformed bridge message"},
      // Nested past any message the page writes: refused before anything copies it.
      {fmt::format(R"({{"kind":"invoke","cmd":"apply","args":{{"a":{}{}}}}})", std::string(100'000, '['),
                   std::string(100'000, ']')),
       "malformed bridge message: JSON nested deeper than 64 levels"},
      {fmt::format(R"({{"kind":"invoke","cmd":"apply","args":{}}})", nested_objects(100'000)),
       "malformed bridge message: JSON nested deeper than 64 levels"},
  };
  for (const auto& [text, error] : refused) {
    auto message = parse_page_message(text);
    // Stops before error() is called on a result that holds a message, which would be undefined.
    ASSERT_FALSE(message) << text;
    EXPECT_EQ(message.error(), error);
  }
  // Each known name adds one, so the sum reaches 16 only when the whole list is accepted. A name
  // added to the list needs the number below raised too.
  int known = 0;
  for (auto name : {"apply", "add_unit", "remove_unit", "rename_unit", "list_units", "find_units", "link_units",
                    "start_demo", "stop_demo", "wifi_status", "wifi_scan", "wifi_apply", "wifi_restart", "update_check",
                    "update_status", "update_restart"})
    known += is_page_command(name);
  EXPECT_EQ(known, 16);
}

TEST(BridgeMessage, AnswersAreEnvelopes) {
  // An answer carries either `ok` or `error`, which lets the page tell a null result from a
  // failure.
  EXPECT_EQ(answer_envelope(Json::array({1, "a"})), R"({"ok":[1,"a"]})");
  EXPECT_EQ(answer_envelope(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(answer_envelope(std::unexpected(std::string("10.0.0.7:10001 is offline"))),
            R"({"error":"10.0.0.7:10001 is offline"})");
  // A unit name that is not UTF-8 still gives the page an answer it can read.
  EXPECT_EQ(answer_envelope(Json("a\xff")), "{\"ok\":\"a\xEF\xBF\xBD\"}");
}

// The built executable without a display: the app face ends with 101 and its message,
// the console face answers as ever.
// The page reads a batch with one JSON.parse: it must be one valid array of
// [event, payload] pairs, in order, whatever the names and payloads hold.
TEST(BridgeMessage, EventBatchIsOneJsonArrayInOrder) {
  EventBatch batch;
  // A batch with nothing in it still gives a valid array, so the page can parse it like any other.
  EXPECT_EQ(batch.take(), "[]");
  const std::vector<std::pair<std::string, Json>> events = {
      {"unit", Json{{"id", "127.0.0.1:10001"}, {"name", "</script>\"\u2028"}}},
      {"unit-removed", Json("127.0.0.1:10001")},
      {"say \"hi\"", Json(nullptr)},
      {"update", Json{{"error", "a\xff"}}},
  };
  // The first name tries to close a script element and holds a quote and a line separator; the
  // third event has quotes in its own name. Unescaped quotes would break the array.
  for (const auto& [event, payload] : events) batch.add(event_entry(event, payload));
  EXPECT_EQ(batch.size(), events.size());
  const auto read = Json::parse(batch.take());
  ASSERT_EQ(read.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(read[i][0], events[i].first);
    // The fourth payload is left out because its invalid byte comes back as the replacement
    // character and cannot equal what was sent; it is checked after the loop.
    if (i < 3) {
      EXPECT_EQ(read[i][1], events[i].second);
    }
  }
  // Invalid UTF-8 is replaced, not refused: the event still goes.
  EXPECT_EQ(read[3][1]["error"], "a\xEF\xBF\xBD");
  // Taken, the batch starts again empty.
  EXPECT_TRUE(batch.empty());
  // The exact text shows that no separator or entry from the first round is left over.
  batch.add(event_entry("unit", Json(1)));
  EXPECT_EQ(batch.take(), R"([["unit",1]])");
}

TEST(Drawing, AcceleratedOnlyWithARenderNode) {
  // mkdtemp writes the real name over the X's in place, so it needs a writable string, and the
  // path may be taken from it only afterwards.
  std::string name = (std::filesystem::temp_directory_path() / "omvela-dri-XXXXXX").string();
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  const std::filesystem::path root = name;
  struct Case {
    std::vector<std::string> devices;
    bool render_node;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"card0"}, false},
      {{"card0", "renderD128"}, true},
      {{"renderD129"}, true},
      {{"by-path"}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets a numbered folder of its own, so a node made for one case cannot decide the
    // next.
    const auto dri = root / std::to_string(i);
    std::filesystem::create_directories(dri);
    // Opening the temporary stream creates an empty ordinary file, so the cases depend on names,
    // not on real devices.
    for (const auto& device : cases[i].devices) std::ofstream(dri / device);
    EXPECT_EQ(has_render_node(dri), cases[i].render_node) << ::testing::PrintToString(cases[i].devices);
  }
  // A machine without the kernel's graphics folder has no card WebKit could use.
  EXPECT_FALSE(has_render_node(root / "missing"));
  std::filesystem::remove_all(root);
}

TEST(Executable, FacesWithoutADisplay) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string_view in_stderr;
  };
  // A build without the window (OMVELA_GUI off) says so in place of the display.
#ifdef OMVELA_GUI_BUILT
  constexpr std::string_view no_app = "error while starting Omvela: cannot open display\n";
#else
  constexpr std::string_view no_app = "error while starting Omvela: this build has no desktop window\n";
#endif
  // The first three rows reach the app face and end with 101. The others are refused by the
  // console with 2, including a hook argument that follows a subcommand instead of leading.
  const std::vector<Case> cases = {
      {{}, 101, no_app},
      {{"--demo"}, 101, no_app},
      {{"--omv-hook-firstrun"}, 101, no_app},
      {{"--demo", "extra"}, 2, "unrecognized subcommand '--demo'"},
      {{"--DEMO"}, 2, "unrecognized subcommand '--DEMO'"},
      {{"--demo", "--omv-hook-updated"}, 2, "unrecognized subcommand '--demo'"},
      {{"channels", "--omv-hook-updated"}, 2, "--omv-hook-updated"},
  };
  // A data folder of its own: an app started on the user's would meet every other run
  // of this test on the machine, and the user's own app.
  std::string data = (std::filesystem::temp_directory_path() / "omvela-faces-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(data.data()));
  for (const auto& c : cases) {
    // Both DISPLAY and WAYLAND_DISPLAY are listed, since either one could give the app a display
    // to open.
    testing::OmvelaProcess p(c.args, {.program = {},
                                      .env = {"DISPLAY", "WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_SERVER",
                                              "XDG_DATA_HOME=" + data},
                                      .own_group = false,
                                      .stdout_file = {}});
    // The process is waited for before its error text is examined, so that the text is complete.
    EXPECT_EQ(p.finish(std::chrono::seconds(60)), c.code) << ::testing::PrintToString(c.args) << "\n" << p.log();
    EXPECT_NE(p.err().find(c.in_stderr), std::string::npos) << p.err();
    if (c.code == 101) {
      // For the app face the message must be all there is on standard error; the console cases
      // only need to contain theirs.
      EXPECT_EQ(p.err(), c.in_stderr);
    }
  }
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace omvela::shell
