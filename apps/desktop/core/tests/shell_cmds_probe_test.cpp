// The shell commands through the one-call verb, as another process sees them:
// settings on disk, the opener's programs, the job list's caps.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "driver.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Home {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};
  fs::path store() const { return dir / "store"; }
  testkit::RunResult call(const std::string& cmd, const std::string& args) const {
    auto env = bin.env();
    env["PORTLARK_HOME"] = store().string();
    env["PORTLARK_SECRETS"] = "memory";
    return desktoptest::run_driver({"call", cmd, args}, env);
  }
};

TEST(ShellProbe, SettingsSetAsideAndSaved) {
  Home h;
  testkit::write_file(h.store() / "settings.json", "[]");
  auto bad = h.call("get_settings", "{}");
  ASSERT_EQ(bad.status, 0) << bad.err;
  EXPECT_EQ(bad.out,
            R"({"theme":"system","welcomed":0,"guide_dismissed":false,"notifications":true,"agent_launch":{}})" "\n");
  std::vector<fs::path> moved;
  for (auto& e : fs::directory_iterator(h.store()))
    if (e.path().filename().string().starts_with("settings.json.bad-")) moved.push_back(e.path());
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NE(bad.err.find("Portlark could not read settings.json; using the defaults. The old file is kept as " +
                         moved[0].string() + ".\n"),
            std::string::npos)
      << bad.err;

  testkit::write_file(h.store() / "settings.json", R"({"welcomed":true,"activity_keep_days":30,"mode":"x"})");
  auto read = h.call("get_settings", "{}");
  const std::string record =
      R"({"theme":"system","welcomed":1,"guide_dismissed":false,"notifications":true,"agent_launch":{},"activity_keep_days":30})";
  EXPECT_EQ(read.out, record + "\n");
  std::string dark = record;
  dark.replace(dark.find("system"), 6, "dark");
  auto saved = h.call("set_settings", R"({"settings":)" + dark + "}");
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, dark + "\n");
  auto file = pl::json::parse_value(testkit::read_file(h.store() / "settings.json"));
  std::vector<std::string> keys;
  for (auto& [k, v] : *file->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"theme", "welcomed", "guide_dismissed", "notifications", "agent_launch",
                                            "activity_keep_days"}));
}

TEST(ShellProbe, SecretRefusals) {
  Home h;
  auto empty = h.call("set_secret", R"({"account":"github:token","value":"   "})");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "empty secret\n");
  auto key = h.call("set_secret", R"({"account":"asc:key_p8","value":"   "})");
  EXPECT_EQ(key.status, 1);
  EXPECT_TRUE(key.err.starts_with("That is not an App Store Connect key: a .p8 file holds a")) << key.err;
  auto name = h.call("set_secret", R"({"account":"github token","value":"t"})");
  EXPECT_EQ(name.status, 1);
  EXPECT_EQ(name.err, "Use a name like github:token (letters, digits, dots and dashes, parts split by a colon).\n");
}

TEST(ShellProbe, OpensAddressesWithTheDesktopsOpener) {
  Home h;
  h.bin.add("xdg-open");
  auto opened = h.call("open_url", R"({"url":"  https://a.b  "})");
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, "null\n");
  EXPECT_EQ(h.bin.calls("xdg-open"), (std::vector<std::vector<std::string>>{{"https://a.b"}}));
  for (const char* url : {"https://", "ftp://x", "https://a b", "https://a\\u0007b", "mailto:x"}) {
    auto r = h.call("open_url", fmt::format(R"({{"url":"{}"}})", url));
    EXPECT_EQ(r.status, 1) << url;
    EXPECT_EQ(r.err, "Only web addresses (https://...) can be opened.\n") << url;
  }
  EXPECT_EQ(h.bin.calls("xdg-open").size(), 1u);

  h.bin.add("xdg-open", "exit 4");
  auto failed = h.call("open_url", R"({"url":"https://a.b"})");
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(failed.err.empty());
}

TEST(ShellProbe, RevealsItemsAndFallsBackToTheirFolder) {
  Home h;
  // A problem report saved in the library's own folder.
  testkit::write_file(h.store() / "reports/my dir/it's.txt", "x");
  const fs::path item = h.store() / "reports/my dir/it's.txt";
  h.bin.add("gdbus");
  h.bin.add("xdg-open");
  auto args = fmt::format(R"({{"path":"{}"}})", item.string());
  auto shown = h.call("reveal_in_finder", args);
  ASSERT_EQ(shown.status, 0) << shown.err;
  auto calls = h.bin.calls("gdbus");
  ASSERT_EQ(calls.size(), 1u);
  std::string uri = "file://";
  for (auto& part : item.relative_path()) {
    uri += "/";
    for (unsigned char c : part.string())
      uri += std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ? std::string(1, c) : fmt::format("%{:02X}", c);
  }
  EXPECT_EQ(calls[0], (std::vector<std::string>{"call", "--session", "--dest", "org.freedesktop.FileManager1",
                                                "--object-path", "/org/freedesktop/FileManager1", "--method",
                                                "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""}));
  EXPECT_TRUE(h.bin.calls("xdg-open").empty());

  h.bin.add("gdbus", "exit 1");
  auto fallback = h.call("reveal_in_finder", args);
  ASSERT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_EQ(h.bin.calls("xdg-open"),
            (std::vector<std::vector<std::string>>{{(h.store() / "reports/my dir").string()}}));

  testkit::write_file(h.dir / "elsewhere/x.txt", "x");
  for (auto [path, sentence] : {std::pair<std::string, std::string>{"rel", "That is not a full path."},
                                {(h.dir / "gone").string(), (h.dir / "gone").string() + " no longer exists."},
                                {(h.dir / "elsewhere/x.txt").string(), std::string(pl::desktop::kNotKnownPlace)}}) {
    auto r = h.call("reveal_in_finder", fmt::format(R"({{"path":"{}"}})", path));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, sentence + "\n");
  }
  EXPECT_EQ(h.bin.calls("gdbus").size(), 2u);
  EXPECT_EQ(h.bin.calls("xdg-open").size(), 1u);
}

TEST(ShellProbe, TheJobListIsCapped) {
  Home h;
  for (int i = 0; i < 2100; ++i) {
    pl::jobs::JobRecord r;
    r.id = fmt::format("{}-{:08x}", 5000 + i, i);
    r.title = "t";
    r.state = pl::jobs::JobState::succeeded;
    r.created = "2026-01-01T00:00:00Z";
    testkit::write_file(h.store() / "jobs" / (r.id + ".json"), pl::json::to_compact(r));
  }
  auto all = h.call("list_jobs", R"({"limit":10000})");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(pl::json::parse_value(all.out)->as_array()->size(), 2000u);
  EXPECT_EQ(pl::json::parse_value(h.call("list_jobs", "{}").out)->as_array()->size(), 200u);
}

}  // namespace
