// Removing an install for a user, as `omvela --omv-hook-uninstall` does, in a data
// folder of the test's own that also holds what the app and the user keep there: the
// page's saved data, files the app moved out of its socket's place, files and links of
// the user's.
#include "gui/src/install/hook.hpp"
#include "gui/tests/child_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace omvela::install {
namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry under `folder`, by its path there, with what it is: a file with its text, a
// link with where it points (never followed), a folder.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status();
    std::string what = "something else";
    if (fs::is_symlink(status)) {
      what = "link to " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      what = "folder";
    } else if (fs::is_regular_file(status)) {
      what = "file \"" + read_text(it->path()) + "\"";
    }
    out[it->path().lexically_relative(folder).generic_string()] = what;
  }
  return out;
}

struct HookRun {
  std::optional<int> code;
  std::string out;
  std::string err;
};

// The start-up hook run with `args` as the program's arguments, in the data folder of
// `layout`, as the program's entry runs it.
HookRun run_hook(const Layout& layout, std::vector<std::string> args) {
  ::setenv("XDG_DATA_HOME", layout.data.c_str(), 1);
  args.insert(args.begin(), "omvela");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  HookRun run;
  run.code = run_startup_hook(int(argv.size()), argv.data());
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "omvela-uninstall-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(name.data()));
    dir = name;
    program = dir / "program";
    std::ofstream(program) << "#!/bin/sh\n";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // `omvela --omv-hook-install`, from the stand-in program.
  HookRun install(const Layout& layout, const fs::path& from) const {
    return run_hook(layout, {std::string(kHookInstall), "--from", from.string()});
  }

  fs::path dir;
  fs::path program;
};

// What the page, the app and the user keep in the app's folder, and a link to a folder
// of the user's elsewhere.
void keep_users_files(const Layout& layout, const fs::path& outside) {
  fs::create_directories(layout.root / "localstorage");
  std::ofstream(layout.root / "localstorage" / "app_omvela_0.localstorage") << "omvela.kits: Stage";
  std::ofstream(layout.root / "app.lock");
  std::ofstream(layout.root / "app.sock.moved-1") << "someone's notes";
  fs::create_directories(layout.root / "app.sock.moved-2");
  std::ofstream(layout.root / "app.sock.moved-2" / "kept") << "a folder's file";
  std::ofstream(layout.root / "notes.txt") << "notes";
  // A name that would drive the terminal, were it printed as it stands.
  std::ofstream(layout.root / "sign\x1b[31mred") << "red";
  fs::create_directory_symlink(outside, layout.root / "shared");
}

// What an installed copy's updater adds: its log, a download, its lock.
void updater_files(const Layout& layout) {
  fs::create_directories(layout.logs());
  std::ofstream(layout.logs() / "update.log") << "2026-03-01 09:05:07Z  Omvela 0.1.1 started\n";
  fs::create_directories(layout.packages());
  std::ofstream(layout.package_file("0.2.0")) << "package";
  std::ofstream(layout.lock_file());
}

// The install's record rewritten as `record`.
void rewrite_record(const Layout& layout, const nlohmann::json& record) {
  std::ofstream(layout.record_file(), std::ios::trunc) << record.dump();
}

// An uninstall removes what the install made, as its record lists it, and nothing else:
// the page's saved data, files the app moved aside and said it kept, other apps' menu
// entries and icons, and the user's own files and links stay whole, and are named with
// the folder they are in. A link is removed, never what it points to. Folders the
// install made go once empty. A data folder where no copy was installed loses nothing,
// and says so, and a second run finds nothing more to remove.
TEST_F(Uninstall, RemovesOnlyWhatTheInstallMadeAndSaysWhatItKept) {
  struct Case {
    const char* name;
    // What the app, the page and the user keep in the data folder before any install.
    std::function<void(const Layout&, const fs::path& outside)> users;
    // The install, and whatever it and its copy make afterwards; none: never installed.
    std::function<void(const Layout&, const fs::path& outside)> installed;
    std::function<std::string(const Layout&)> said;
    // What is left beyond the user's, by path, as `tree` tells it: what a record did not
    // list as the install's.
    std::function<std::map<std::string, std::string>(const fs::path& outside)> also_left = {};
  };
  const auto nothing = [](const Layout&, const fs::path&) {};
  const auto plain_install = [&](const Layout& layout, const fs::path&) {
    ASSERT_EQ(install(layout, program).code, 0);
  };
  const auto menu_files = [](const Layout& layout) {
    return fmt::format("Removed {}.\nRemoved {}.\n", layout.desktop_entry().string(), layout.icon().string());
  };
  const auto kept_users = [](const Layout& layout) {
    return fmt::format(
        "Kept what the install did not make, in {}: app.lock, app.sock.moved-1, app.sock.moved-2, localstorage, "
        "notes.txt, shared, sign\\u{{1b}}[31mred.\n",
        layout.root.string());
  };
  const auto removed = [](const Layout& layout, const char* names) {
    return fmt::format("Removed Omvela from {}: {}.\n", layout.root.string(), names);
  };
  const std::map<std::string, std::string> menu_folders{{"applications", "folder"},
                                                        {"icons", "folder"},
                                                        {"icons/hicolor", "folder"},
                                                        {"icons/hicolor/scalable", "folder"},
                                                        {"icons/hicolor/scalable/apps", "folder"}};
  const auto menu_folders_left = [&](const fs::path&) { return menu_folders; };
  const Case cases[] = {
      {"installed, with the user's and the page's files beside it", keep_users_files,
       [&](const Layout& layout, const fs::path& outside) {
         plain_install(layout, outside);
         updater_files(layout);
       },
       [&](const Layout& layout) {
         return removed(layout, "versions, current, packages, logs, apply.lock, install.json") + menu_files(layout) +
                kept_users(layout);
       }},
      {"installed, with nothing else in its folder", nothing, plain_install,
       [&](const Layout& layout) { return removed(layout, "versions, current, install.json") + menu_files(layout); }},
      {"installed beside other apps' menu entries and icons",
       [](const Layout& layout, const fs::path&) {
         fs::create_directories(layout.desktop_entry().parent_path());
         std::ofstream(layout.desktop_entry().parent_path() / "other.desktop") << "[Desktop Entry]\n";
         fs::create_directories(layout.icon().parent_path());
         std::ofstream(layout.icon().parent_path() / "other.svg") << "<svg/>";
       },
       plain_install,
       [&](const Layout& layout) { return removed(layout, "versions, current, install.json") + menu_files(layout); }},
      {"installed, with links in its folders to the user's files elsewhere", keep_users_files,
       [&](const Layout& layout, const fs::path& outside) {
         plain_install(layout, outside);
         fs::create_directory_symlink(outside, layout.versions() / "elsewhere");
         fs::create_directories(layout.packages());
         fs::create_symlink(outside / "kept", layout.package_file("0.2.0"));
         fs::create_directory_symlink(outside / "logs", layout.logs());
       },
       [&](const Layout& layout) {
         return removed(layout, "versions, current, packages, logs, install.json") + menu_files(layout) +
                kept_users(layout);
       }},
      {"never installed, with the page's data and a menu entry from elsewhere",
       [](const Layout& layout, const fs::path& outside) {
         keep_users_files(layout, outside);
         fs::create_directories(layout.desktop_entry().parent_path());
         std::ofstream(layout.desktop_entry()) << "[Desktop Entry]\nExec=/usr/local/bin/omvela\n";
       },
       nullptr,
       [](const Layout& layout) {
         return fmt::format("Omvela is not installed in {} (there is no install.json), so nothing was removed.\n",
                            layout.root.string());
       }},
      {"an install that stopped part way",
       nothing,
       [&](const Layout& layout, const fs::path&) {
         ASSERT_EQ(install(layout, dir / "no such program").code, 1);
         // What an install that was ended while it wrote leaves beside what it renames in.
         fs::create_directory_symlink("versions/0.1.1", layout.root / ".current.tmp-4242");
         std::ofstream(layout.root / ".install.json.tmp-4242") << "{";
       },
       [&](const Layout& layout) { return removed(layout, "versions, install.json"); }},
      {"an install whose record lists only its version, as records did before",
       [](const Layout& layout, const fs::path&) {
         fs::create_directories(layout.root);
         std::ofstream(layout.root / "app.sock.moved-1") << "someone's notes";
       },
       [&](const Layout& layout, const fs::path& outside) {
         plain_install(layout, outside);
         rewrite_record(layout, {{"app", "omvela"}, {"version", "0.1.1"}, {"platform", "linux-x86_64"}});
       },
       [&](const Layout& layout) {
         return removed(layout, "versions, current, install.json") + menu_files(layout) +
                fmt::format("Kept what the install did not make, in {}: app.sock.moved-1.\n", layout.root.string());
       },
       menu_folders_left},
      {"a record that also names the whole folder, places outside it and a place reached through a link",
       [](const Layout& layout, const fs::path& outside) {
         keep_users_files(layout, outside);
         std::ofstream(layout.data / "notes.txt") << "the user's";
       },
       [&](const Layout& layout, const fs::path& outside) {
         plain_install(layout, outside);
         fs::create_directory_symlink(outside / "logs", layout.logs());
         rewrite_record(layout, {{"app", "omvela"},
                                 {"version", "0.1.1"},
                                 {"made",
                                  {"omvela", "omvela/", "omvela/.", "..", "../outside", "/", outside.string(),
                                   "omvela/../notes.txt", "notes.txt", "omvela/logs/kept", "omvela/versions",
                                   "omvela/current", "applications/omvela.desktop",
                                   "icons/hicolor/scalable/apps/omvela.svg", 7}},
                                 {"folders", {"..", "/", "omvela/..", "notes.txt"}}});
       },
       [&](const Layout& layout) {
         return removed(layout, "versions, current, install.json") + menu_files(layout) +
                fmt::format("Kept what the install did not make, in {}: app.lock, app.sock.moved-1, "
                            "app.sock.moved-2, localstorage, logs, notes.txt, shared, sign\\u{{1b}}[31mred.\n",
                            layout.root.string());
       },
       [&](const fs::path& outside) {
         auto left = menu_folders;
         left["omvela/logs"] = "link to " + (outside / "logs").string();
         return left;
       }},
      {"installed, with more of the user's files than are named",
       [](const Layout& layout, const fs::path&) {
         fs::create_directories(layout.root);
         for (int n = 1; n <= 25; ++n) std::ofstream(layout.root / fmt::format("app.sock.moved-{:02}", n)) << n;
       },
       plain_install,
       [&](const Layout& layout) {
         std::string names;
         for (int n = 1; n <= 20; ++n) names += fmt::format("{}app.sock.moved-{:02}", n > 1 ? ", " : "", n);
         return removed(layout, "versions, current, install.json") + menu_files(layout) +
                fmt::format("Kept what the install did not make, in {}: {} and 5 more.\n", layout.root.string(),
                            names);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto base = dir / fmt::format("case-{}", &c - cases);
    const auto layout = Layout::under(base / "data");
    const auto outside = base / "outside";
    fs::create_directories(outside / "logs");
    std::ofstream(outside / "kept") << "someone's file";
    std::ofstream(outside / "logs" / "kept") << "someone's log";
    fs::create_directories(layout.data);
    c.users(layout, outside);
    auto kept = tree(layout.data);
    if (c.also_left) {
      for (const auto& [path, what] : c.also_left(outside)) kept[path] = what;
    }
    const auto outside_was = tree(outside);
    if (c.installed) c.installed(layout, outside);
    if (HasFatalFailure()) return;
    const auto before = tree(layout.data);

    auto first = run_hook(layout, {std::string(kHookUninstall)});
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, c.said(layout));
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(tree(layout.data), c.installed ? kept : before);
    EXPECT_EQ(tree(outside), outside_was);

    auto second = run_hook(layout, {std::string(kHookUninstall)});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out,
              fmt::format("Omvela is not installed in {} (there is no install.json), so nothing was removed.\n",
                          layout.root.string()));
    EXPECT_EQ(tree(layout.data), c.installed ? kept : before);
  }
}

// An uninstall that cannot remove all the install made removes what it can, keeps the
// record and says why; run again once the cause is gone, it takes up where it stopped.
TEST_F(Uninstall, StoppedPartWayItKeepsTheRecordAndRunsAgain) {
  const auto layout = Layout::under(dir / "data");
  const auto outside = dir / "outside";
  fs::create_directories(outside);
  keep_users_files(layout, outside);
  const auto kept = tree(layout.data);
  ASSERT_EQ(install(layout, program).code, 0);
  // Deeper than any install nests its folders.
  auto deep = layout.logs();
  for (int i = 0; i < 70; ++i) deep /= "d";
  fs::create_directories(deep);

  auto first = run_hook(layout, {std::string(kHookUninstall)});
  EXPECT_EQ(first.code, 1);
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(first.err.starts_with("error: cannot remove " + (layout.logs() / "d").string())) << first.err;
  EXPECT_TRUE(first.err.ends_with(": its folders nest more than 64 deep\n")) << first.err;
  EXPECT_TRUE(fs::exists(layout.record_file()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(layout.current_link())));
  EXPECT_FALSE(fs::exists(layout.desktop_entry()));

  fs::remove_all(layout.logs());
  auto second = run_hook(layout, {std::string(kHookUninstall)});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, fmt::format("Removed Omvela from {0}: install.json.\nKept what the install did not make, in "
                                    "{0}: app.lock, app.sock.moved-1, app.sock.moved-2, localstorage, notes.txt, "
                                    "shared, sign\\u{{1b}}[31mred.\n",
                                    layout.root.string()));
  EXPECT_EQ(tree(layout.data), kept);
}

// A file system mounted inside a folder of the install's is left whole: nothing on it is
// the install's. The uninstall says why it cannot end, and keeps the record.
TEST_F(Uninstall, AFileSystemMountedInTheInstallsFolderIsLeftWhole) {
  const auto layout = Layout::under(dir / "data");
  ASSERT_EQ(install(layout, program).code, 0);
  const auto mounted = layout.versions() / "mounted";
  fs::create_directories(mounted);
  const auto verdict = omvela::testing::in_a_child([&]() -> std::string {
    if (auto cannot = omvela::testing::mount_of_our_own(mounted.c_str())) return *cannot;
    std::ofstream(mounted / "file") << "on another file system";
    auto run = run_hook(layout, {std::string(kHookUninstall)});
    return fmt::format("{} | {} | {} | {}", run.code.value_or(-1), run.err, read_text(mounted / "file"),
                       fs::exists(layout.record_file()) ? "recorded" : "no record");
  });
  if (verdict.starts_with("skip: ")) GTEST_SKIP() << verdict.substr(6);
  EXPECT_EQ(verdict, fmt::format("1 | error: cannot remove {}: another file system is mounted there\n | on another "
                                 "file system | recorded",
                                 mounted.string()));
}

// Reinstalling, and every update's install, keep what the record knew: folders the
// first install made stay listed, so they go once empty.
TEST_F(Uninstall, AReinstallKeepsWhatTheFirstInstallMade) {
  const auto layout = Layout::under(dir / "data");
  ASSERT_EQ(install(layout, program).code, 0);
  ASSERT_EQ(install(layout, program).code, 0);
  auto run = run_hook(layout, {std::string(kHookUninstall)});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(tree(layout.data), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace omvela::install
