// The plug-in folder: its twelve files, versions, modes and launchers, and the
// command lines kept for the agents' own programs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"
#include "tovik/detect.hpp"
#include "tovik/plugin.hpp"
#include "tovik/programs.hpp"
#include "tovik/table.hpp"

namespace {

namespace fs = std::filesystem;
namespace plugin = tovik::plugin;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Plugin, Newer) {
  struct Case {
    std::string a, b;
    bool newer;
  } cases[] = {
      {"0.1.10", "0.1.9", true}, {"0.2", "0.1.99", true},      {"0.1.5.0", "0.1.5", true},
      {"0.1.5", "0.1.5", false}, {"1.0", "0.9.9", true},       {"abc", "0", false},
      {"v1", "0.1", false},      {"+1", "0.9", true},          {"4294967296", "0", false},
      {"4294967295", "1", true}, {"1..2", "1.0.1", true},      {"0.1.5", "0.1.5.0", false},
      {"", "0", false},          {"1.-1", "1.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin::newer(c.a, c.b), c.newer) << c.a << " " << c.b;
}

struct Home {
  testkit::TempDir dir;
  const fs::path& home() const { return dir.path(); }
  fs::path b() const { return plugin::build_dir(home()); }
};

TEST(Plugin, WritesTheWholeFolderOnce) {
  Home h;
  const auto all = plugin::files(h.home());
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all.front(), h.home() / ".local/share/tovik-build/plugin/.claude-plugin/marketplace.json");
  EXPECT_EQ(all.back(), h.b() / "bin/portlark");
  EXPECT_EQ(plugin::pending(h.home()), all);
  ASSERT_TRUE(plugin::write(h.home(), testkit::programs::connect));
  EXPECT_TRUE(plugin::pending(h.home()).empty());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(mode_of(all[i]), i >= 8 ? 0755u : 0644u) << all[i];
  EXPECT_EQ(testkit::read_file(all[8]), testkit::read_file(testkit::programs::connect));
  EXPECT_EQ(testkit::read_file(all[7]),
            testkit::read_file(fs::path(testkit::programs::source_dir) / "shared/launch-skill.md"));
  EXPECT_EQ(testkit::read_file(h.b() / "bin/showlark"),
            "#!/bin/sh\nexec \"$(dirname \"$0\")/tovik-connect\" serve showlark \"$@\"\n");
  // Files 1 to 7 against their golden texts, the home folder written as "{home}".
  const fs::path golden = fs::path(testkit::programs::source_dir) / "apps/connect/tests/golden/plugin";
  for (size_t i = 0; i < 7; ++i) {
    std::string text = testkit::read_file(all[i]);
    for (size_t at = text.find(h.home().string()); at != std::string::npos; at = text.find(h.home().string()))
      text.replace(at, h.home().string().size(), "{home}");
    const std::string name = std::to_string(i + 1) + ".json";
    if (std::getenv("PL_GOLDEN_UPDATE"))
      testkit::write_file(golden / name, text);
    else
      EXPECT_EQ(text, testkit::read_file(golden / name)) << all[i];
  }
}

TEST(Plugin, VersionsDecideWhatIsWritten) {
  {
    Home h;
    testkit::write_file(h.b() / "plugin.json", R"({"version": "0.2.0"})");
    EXPECT_EQ(plugin::pending(h.home()).size(), 12u);
    ASSERT_TRUE(plugin::write(h.home(), testkit::programs::connect));
    EXPECT_FALSE(fs::exists(h.b() / "bin"));
    EXPECT_EQ(testkit::read_file(h.b() / "plugin.json"), R"({"version": "0.2.0"})");
  }
  for (const char* manifest : {"not json", R"({"version": 5})", R"({"version": "0.1.4"})"}) {
    Home h;
    testkit::write_file(h.b() / "plugin.json", manifest);
    ASSERT_TRUE(plugin::write(h.home(), testkit::programs::connect));
    EXPECT_TRUE(plugin::pending(h.home()).empty()) << manifest;
  }
  Home h;
  ASSERT_TRUE(plugin::write(h.home(), testkit::programs::connect));
  fs::remove(h.b() / "bin/showlark");
  testkit::write_file(h.b() / "mcp.json", "changed");
  EXPECT_EQ(plugin::pending(h.home()).size(), 12u);
  ASSERT_TRUE(plugin::write(h.home(), testkit::programs::connect));
  EXPECT_TRUE(plugin::pending(h.home()).empty());
  EXPECT_NE(testkit::read_file(h.b() / "mcp.json"), "changed");
}

TEST(Plugin, PutRefusals) {
  Home h;
  EXPECT_EQ(plugin::put("name-only", "x", 0644).error().display(), "no folder");
  testkit::write_file(h.home() / "file", "x");
  auto r = plugin::put(h.home() / "file/inside", "x", 0644);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Cannot write " + (h.home() / "file/inside").string() + ": Not a directory");
  auto copy = plugin::write(h.home(), h.home() / "no-such-program");
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().display(),
            "Cannot read " + (h.home() / "no-such-program").string() + ": No such file or directory");
}

TEST(Plugin, LaunchersStartTheCopyBesideThemWithServe) {
  Home h;
  ASSERT_TRUE(plugin::write(h.home(), testkit::programs::connect));
  testkit::write_file(h.b() / "bin/tovik-connect", "#!/bin/sh\necho \"$@\"\n");
  ::chmod((h.b() / "bin/tovik-connect").c_str(), 0755);
  for (const char* app : {"ramplark", "showlark", "portlark"}) {
    auto r = testkit::run_program("/bin/sh", {plugin::launcher(h.home(), app).string(), "mcp", "two words"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("serve ") + app + " mcp two words\n");
  }
}

TEST(Plugin, FilesLaunchersAndTheServerCommand) {
  Home h;
  const std::map<std::string, std::string> vars{{"HOME", h.dir.str()}, {"TOVIK_APPS", h.dir.str()}};
  auto env = tovik::detect::Env::from_vars(
      [&](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      std::nullopt);
  ASSERT_TRUE(env);
  EXPECT_EQ(plugin::pending(h.home()).size(), 12u);
  ASSERT_TRUE(plugin::write(h.home(), testkit::programs::connect));
  EXPECT_TRUE(plugin::pending(h.home()).empty());
  EXPECT_EQ(plugin::files(h.home()).back(), h.b() / "bin/portlark");
  EXPECT_TRUE(plugin::newer("0.1.10", "0.1.9"));
  EXPECT_EQ(plugin::launcher(h.home(), "showlark"), h.b() / "bin/showlark");
  const auto* portlark = tovik::table::find_server("portlark");
  ASSERT_NE(portlark, nullptr);
  EXPECT_EQ(plugin::server_command(*env, *portlark), std::nullopt);
  testkit::write_exec_script(h.home() / "Portlark.app/Contents/MacOS/portlark", "exit 0");
  EXPECT_EQ(plugin::server_command(*env, *portlark),
            std::vector<fs::path>{h.home() / "Portlark.app/Contents/MacOS/portlark"});
}

TEST(Programs, CommandLinesOfTheAgentsOwnPrograms) {
  using tovik::programs::Step;
  using tovik::table::Way;
  const fs::path home = "/h";
  const std::string r = plugin::root(home).string(), b = plugin::build_dir(home).string();
  auto lines = [&](Way way, Step step) {
    std::vector<std::string> out;
    for (const auto& l : tovik::programs::plugin_lines(way, step)) {
      std::string text = l.program;
      for (const auto& a : tovik::programs::args(l, home)) text += " " + a;
      EXPECT_EQ(l.limit, tovik::programs::kPluginLimit);
      out.push_back(text);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lines(Way::claude_plugin, Step::install),
            (V{"claude plugin marketplace add " + r, "claude plugin install build@tovik"}));
  EXPECT_EQ(lines(Way::claude_plugin, Step::update),
            (V{"claude plugin marketplace update tovik", "claude plugin update build@tovik"}));
  EXPECT_EQ(lines(Way::claude_plugin, Step::remove),
            (V{"claude plugin uninstall build@tovik", "claude plugin marketplace remove tovik"}));
  EXPECT_EQ(lines(Way::codex_plugin, Step::update),
            (V{"codex plugin marketplace add " + r, "codex plugin add build@tovik"}));
  EXPECT_EQ(lines(Way::codex_plugin, Step::remove),
            (V{"codex plugin remove build@tovik", "codex plugin marketplace remove tovik"}));
  EXPECT_EQ(lines(Way::agy_plugin, Step::install), (V{"agy plugin install " + b}));
  EXPECT_EQ(lines(Way::agy_plugin, Step::remove), (V{"agy plugin uninstall build"}));
  EXPECT_TRUE(lines(Way::file, Step::install).empty());
  EXPECT_EQ(tovik::programs::claude_sign_in().args, (V{"auth", "status"}));
  EXPECT_EQ(tovik::programs::codex_sign_in().limit, tovik::programs::kSignInLimit);
  auto fallback = tovik::programs::ramplark_disconnect(std::nullopt, home, "codex");
  EXPECT_EQ(fallback.program, "/h/.local/bin/ramplark");
  EXPECT_EQ(fallback.args, (V{"disconnect", "--agent", "codex", "--json"}));
  auto own = tovik::programs::ramplark_disconnect(std::vector<fs::path>{"/A/node", "/A/r.mjs"}, home, "cursor");
  EXPECT_EQ(own.program, "/A/node");
  EXPECT_EQ(own.args, (V{"/A/r.mjs", "disconnect", "--agent", "cursor", "--json"}));
}

}  // namespace
