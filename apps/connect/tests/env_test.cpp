// The connector's environment and runner, with test folders for the
// application folders and fake scripts for the login shell, Spotlight and
// the disk-image tool.
#include <gtest/gtest.h>

#include <filesystem>

#include "pl/base/clock.hpp"
#include "testkit/testkit.hpp"
#include "tovik/detect.hpp"
#include "tovik/table.hpp"

namespace {

namespace fs = std::filesystem;
using tovik::detect::Command;
using tovik::detect::Env;
using tovik::detect::Vars;
using VarMap = std::map<std::string, std::string>;

Vars vars_of(VarMap m) {
  return [m](const std::string& name) -> std::optional<std::string> {
    auto it = m.find(name);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

Env env_of(VarMap m, std::optional<fs::path> self = std::nullopt) {
  auto env = Env::from_vars(vars_of(std::move(m)), std::move(self));
  EXPECT_TRUE(env);
  return std::move(*env);
}

// A script that appends its arguments, one call per line, to "{name}.calls"
// beside it, then runs body.
fs::path recording(const testkit::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path script = dir / "tools" / name;
  testkit::write_exec_script(script, "echo \"$*\" >> \"" + (dir / (name + ".calls")).string() + "\"\n" + body);
  return script;
}

std::vector<std::string> calls(const testkit::TempDir& dir, const std::string& name) {
  std::vector<std::string> out;
  if (!fs::exists(dir / (name + ".calls"))) return out;
  std::string text = testkit::read_file(dir / (name + ".calls"));
  for (size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1)) out.push_back(text.substr(0, at));
  return out;
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

TEST(EnvFromVars, HomeAndApplicationFolders) {
  auto none = Env::from_vars(vars_of({}), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "HOME is not set");

  Env plain = env_of({{"HOME", "/h"}, {"TOVIK_MDFIND", "/m"}});
  EXPECT_EQ(texts(plain.apps), (std::vector<std::string>{"/Applications", "/h/Applications"}));
  EXPECT_EQ(plain.mdfind, fs::path("/usr/bin/mdfind"));
  EXPECT_EQ(plain.hdiutil, fs::path("/usr/bin/hdiutil"));

  Env tests = env_of({{"HOME", ""}, {"TOVIK_APPS", "/a::/b"}, {"TOVIK_HDIUTIL", "/hd"}});
  EXPECT_EQ(tests.home, fs::path(""));
  EXPECT_EQ(texts(tests.apps), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_FALSE(tests.mdfind);
  EXPECT_EQ(tests.hdiutil, fs::path("/hd"));
}

TEST(Run, OutputThenErrorAndTheExitStatus) {
  testkit::TempDir dir;
  testkit::write_exec_script(dir / "both", "printf 'out\\n'; printf 'err' >&2; printf '\\xff' ; exit ${1:-0}");
  auto ok = tovik::detect::run(Command{dir / "both", {}, {}}, std::chrono::seconds(5));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->output, "out\n\xEF\xBF\xBD" "err");
  EXPECT_TRUE(ok->success);
  auto failed = tovik::detect::run(Command{dir / "both", {"3"}, {}}, std::chrono::seconds(5));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success);

  testkit::write_exec_script(dir / "env", "printf '%s|%s' \"$TOVIK_T\" \"$(cat)\"");
  auto env = tovik::detect::run(Command{dir / "env", {}, {{"TOVIK_T", "v"}}}, std::chrono::seconds(5));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->output, "v|");  // standard input is the null device

  EXPECT_FALSE(tovik::detect::run(Command{dir / "missing", {}, {}}, std::chrono::seconds(5)));

  // A full pipe on one stream never holds up the other.
  testkit::write_exec_script(dir / "much", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o");
  auto much = tovik::detect::run(Command{dir / "much", {}, {}}, std::chrono::seconds(20));
  ASSERT_TRUE(much);
  EXPECT_EQ(much->output, std::string(300000, 'o') + std::string(300000, 'e'));
}

TEST(Run, ProgramPastItsLimitIsKilled) {
  testkit::TempDir dir;
  testkit::write_exec_script(dir / "slow", "exec sleep 30");
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  // The fake clock moves 15 ms with every poll: the limit passes at once.
  EXPECT_FALSE(tovik::detect::run(Command{dir / "slow", {}, {}}, std::chrono::milliseconds(300)));
}

// A login shell that greets first, then prints the markers with what the
// test gives it.
fs::path fake_shell(const testkit::TempDir& dir, const std::string& path, const std::string& claude,
                    const std::string& codex) {
  return recording(dir, "shell",
                   "echo 'Welcome back'\nprintf '__TOVIK__%s__TOVIK__%s__TOVIK__%s__TOVIK__' '" + path + "' '" +
                       claude + "' '" + codex + "'\n");
}

TEST(AskShell, ReadsThePathAfterTheGreeting) {
  testkit::TempDir dir;
  const fs::path shell = fake_shell(dir, "/s/bin:relative:/usr/bin", "conf", "/codex");
  auto got = tovik::detect::ask_shell("/h", vars_of({{"SHELL", shell.string()}, {"PATH", "/usr/bin:.::/own"}}));
  EXPECT_EQ(texts(got.path), (std::vector<std::string>{"/s/bin", "/usr/bin", "/own"}));
  EXPECT_EQ(got.vars, (VarMap{{"CODEX_HOME", "/codex"}}));  // a relative value is ignored
  const auto args = calls(dir, "shell");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_TRUE(args[0].starts_with("-ilc set +u 2>/dev/null; printf '__TOVIK__%s__TOVIK__%s__TOVIK__%s__TOVIK__' "))
      << args[0];
}

TEST(AskShell, FallbackFoldersWhenTheShellGivesNothing) {
  testkit::TempDir dir;
  const std::vector<std::string> fallback{"/h/.local/bin", "/h/.cargo/bin", "/h/.bun/bin",
                                          "/h/.volta/bin", "/opt/homebrew/bin", "/usr/local/bin"};
  testkit::write_exec_script(dir / "noise", "echo 'no markers here'\n");
  const fs::path empty_path = fake_shell(dir, "", "/c", "");
  for (const fs::path& shell : {dir / "cannot-start", dir / "noise", empty_path}) {
    auto got = tovik::detect::ask_shell("/h", vars_of({{"SHELL", shell.string()}, {"PATH", "/usr/bin:/usr/local/bin:/usr/bin"}}));
    auto want = fallback;
    want.push_back("/usr/bin");
    EXPECT_EQ(texts(got.path), want) << shell;
  }
  auto got = tovik::detect::ask_shell("/h", vars_of({{"SHELL", (dir / "cannot-start").string()}}));
  EXPECT_EQ(texts(got.path), fallback);
  EXPECT_TRUE(got.vars.empty());
}

TEST(EnvFind, ExecutableFilesOnTheShellPath) {
  testkit::TempDir dir;
  const fs::path a = dir / "a", b = dir / "b";
  fs::create_directories(a);
  testkit::write_exec_script(b / "real-tool", "exit 0");
  fs::create_symlink(b / "real-tool", a / "linked");
  fs::create_directories(a / "folder-tool");
  testkit::write_file(a / "plain-file", "x");
  testkit::write_exec_script(b / "plain-file", "exit 0");
  const fs::path shell = fake_shell(dir, (dir / "missing").string() + ":" + a.string() + ":" + b.string(), "", "");
  Env env = env_of({{"HOME", dir.str()}, {"SHELL", shell.string()}, {"PATH", ""}});
  EXPECT_EQ(env.find("linked"), a / "linked");
  EXPECT_EQ(env.find("real-tool"), b / "real-tool");
  EXPECT_FALSE(env.find("folder-tool"));
  EXPECT_EQ(env.find("plain-file"), b / "plain-file");  // the one without execute bits is passed over
  EXPECT_FALSE(env.find("absent"));
  EXPECT_EQ(calls(dir, "shell").size(), 1u);  // the shell is asked once
}

TEST(EnvVar, ProcessValueFirstThenTheShell) {
  testkit::TempDir dir;
  const fs::path shell = fake_shell(dir, "/bin", "/shell-claude", "/shell-codex");
  Env env = env_of({{"HOME", dir.str()}, {"SHELL", shell.string()}, {"CODEX_HOME", ""}, {"CLAUDE_CONFIG_DIR", "/mine"},
                    {"OTHER", "o"}});
  EXPECT_EQ(env.var("OTHER"), "o");
  EXPECT_FALSE(env.var("UNSET"));
  EXPECT_TRUE(calls(dir, "shell").empty());  // no other name starts the shell
  EXPECT_EQ(env.var("CLAUDE_CONFIG_DIR"), "/mine");
  EXPECT_EQ(env.var("CODEX_HOME"), "/shell-codex");
  const auto pairs = env.child_env();
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"PATH", "/bin"}, {"CLAUDE_CONFIG_DIR", "/mine"}, {"CODEX_HOME", "/shell-codex"}}));
}

TEST(EnvConfig, HomeVariableThenTheFirstExistingFile) {
  testkit::TempDir dir;
  const fs::path shell = fake_shell(dir, "/bin", "", "");
  Env env = env_of({{"HOME", dir.str()}, {"SHELL", shell.string()}, {"CODEX_HOME", "/cx"}});
  tovik::table::Agent codex = *tovik::table::find_agent("codex");
  EXPECT_EQ(env.config(codex), fs::path("/cx/config.toml"));
  codex.configs.clear();
  EXPECT_FALSE(env.config(codex));  // no fall back to the home folder

  const auto* amp = tovik::table::find_agent("amp");
  EXPECT_EQ(env.config(*amp), dir / ".config/amp/settings.json");
  testkit::write_file(dir / ".config/amp/settings.jsonc", "{}");
  EXPECT_EQ(env.config(*amp), dir / ".config/amp/settings.jsonc");
  testkit::write_file(dir / ".config/amp/settings.json", "{}");
  EXPECT_EQ(env.config(*amp), dir / ".config/amp/settings.json");
  EXPECT_FALSE(env.config(*tovik::table::find_agent("pi")));
  // Claude Code's variable comes from no shell here: the home folder's file.
  EXPECT_EQ(env.config(*tovik::table::find_agent("claude_code")), dir / ".claude.json");
}

struct Apps {
  testkit::TempDir dir;
  fs::path one = dir / "apps1", two = dir / "apps2", image = dir / "Volumes/Image";
  fs::path mdfind, hdiutil;
  Apps() {
    fs::create_directories(one);
    fs::create_directories(two);
    fs::create_directories(image / "Cursor.app");
    fs::create_directories(dir / "spot/Cursor.app");
    mdfind = recording(dir, "mdfind",
                       "printf '%s\\r\\n%s\\n%s\\n' '" + (image / "Cursor.app").string() + "' '" +
                           (dir / "not-there").string() + "' '" + (dir / "spot/Cursor.app").string() + "'");
    hdiutil = recording(dir, "hdiutil",
                        "printf '/dev/disk4\\tGUID_partition_scheme\\t\\n/dev/disk4s1\\tApple_HFS\\t" + image.string() +
                            "\\n/dev/disk5\\tonly-one-tab " + (dir / "spot").string() +
                            "\\n/dev/disk6\\t\\trelative\\n'");
  }
  Env env(bool tools, std::optional<fs::path> self = std::nullopt) {
    VarMap m{{"HOME", dir.str()}, {"TOVIK_APPS", one.string() + ":" + two.string()}, {"SHELL", "/nonexistent"}};
    if (tools) {
      m["TOVIK_MDFIND"] = mdfind.string();
      m["TOVIK_HDIUTIL"] = hdiutil.string();
    }
    if (self) m["TOVIK_SELF"] = self->string();
    return env_of(m, fs::path("/ignored/AppTranslocation/x"));
  }
};

TEST(EnvApp, FoldersFirstThenSpotlightWithoutVanishingHits) {
  Apps t;
  const std::vector<std::string> names{"Grok Build.app", "Cursor.app"}, ids{"com.todesktop.230313mzl4w4u92"};
  Env bare = t.env(false);
  EXPECT_FALSE(bare.app(names, ids));
  EXPECT_TRUE(bare.spotlight(ids[0]).empty());
  EXPECT_TRUE(bare.images().empty());

  Env env = t.env(true);
  EXPECT_EQ(env.spotlight(ids[0]), (std::vector<fs::path>{t.image / "Cursor.app", t.dir / "spot/Cursor.app"}));
  EXPECT_EQ(env.app(names, ids), t.dir / "spot/Cursor.app");
  EXPECT_EQ(env.images(), std::vector<fs::path>{t.image});
  EXPECT_EQ(calls(t.dir, "mdfind").back(), "kMDItemCFBundleIdentifier == 'com.todesktop.230313mzl4w4u92'");
  EXPECT_EQ(calls(t.dir, "hdiutil"), std::vector<std::string>{"info"});  // once per process

  // A bundle in the second folder without Info.plist is taken whatever the ids.
  fs::create_directories(t.two / "Cursor.app");
  EXPECT_EQ(env.app(names, ids), t.two / "Cursor.app");
  fs::create_directories(t.two / "Grok Build.app/Contents");
  EXPECT_EQ(env.app(names, {}), t.two / "Grok Build.app");
  // Without a plist reader here, a bundle whose identifier cannot be read is taken.
  testkit::write_file(t.one / "Cursor.app/Contents/Info.plist", "<plist/>");
  EXPECT_EQ(env.app(names, ids), t.one / "Cursor.app");
}

TEST(EnvApp, OnlyVanishingCopies) {
  Apps t;
  fs::remove_all(t.dir / "spot/Cursor.app");
  Env env = t.env(true);
  const std::vector<std::string> names{"Cursor.app"}, ids{"com.todesktop.230313mzl4w4u92"};
  EXPECT_FALSE(env.app(names, ids));
  EXPECT_TRUE(env.only_vanishing(names, ids));
  EXPECT_FALSE(env.only_vanishing(names, {}));
  fs::create_directories(t.one / "Cursor.app");
  EXPECT_FALSE(env.only_vanishing(names, ids));
}

TEST(EnvVanishing, ComponentsFirstThenMountedImages) {
  Apps t;
  Env env = t.env(true);
  EXPECT_TRUE(env.vanishing("/private/var/folders/AppTranslocation/1/d/Portlark.app"));
  EXPECT_TRUE(env.vanishing("/Users/me/.Trash/Portlark.app"));
  EXPECT_TRUE(calls(t.dir, "hdiutil").empty());  // the component test never starts the tool
  EXPECT_FALSE(env.vanishing("/Users/me/Trash/AppTranslocationX"));
  EXPECT_TRUE(env.vanishing(t.image / "Portlark.app"));
  EXPECT_FALSE(env.vanishing(t.dir / "Volumes/Image2/Portlark.app"));
  EXPECT_FALSE(env.vanishing(t.dir / "spot"));  // its line had one tab
}

TEST(EnvWrongPlace, NamesTheOutermostApp) {
  Apps t;
  EXPECT_EQ(t.env(true, t.image / "Portlark.app/Contents/MacOS/tovik-connect").wrong_place(), "Portlark");
  EXPECT_EQ(t.env(true, fs::path("/x/AppTranslocation/Outer.app/Contents/Inner.app/bin/tool")).wrong_place(), "Outer");
  EXPECT_EQ(t.env(true, fs::path("/x/.Trash/bin/tovik-connect")).wrong_place(), "the app");
  EXPECT_EQ(t.env(true, t.dir / "Applications/Portlark.app/Contents/MacOS/tovik-connect").wrong_place(), std::nullopt);
  // TOVIK_SELF counts only with TOVIK_APPS; the running program is examined otherwise.
  auto plain = Env::from_vars(vars_of({{"HOME", "/h"}, {"TOVIK_SELF", "/x/AppTranslocation/P.app/t"}}),
                              fs::path("/opt/AppTranslocation/Real.app/t"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->wrong_place(), "Real");
  EXPECT_EQ(Env::from_vars(vars_of({{"HOME", "/h"}}), std::nullopt)->wrong_place(), std::nullopt);
}

TEST(EnvInstalled, ProgramsThenBundles) {
  Apps t;
  fs::create_directories(t.dir / "bin");
  testkit::write_exec_script(t.dir / "bin/kilocode", "exit 0");
  const fs::path shell = fake_shell(t.dir, (t.dir / "bin").string(), "", "");
  auto env = env_of({{"HOME", t.dir.str()}, {"TOVIK_APPS", t.one.string()}, {"SHELL", shell.string()}});
  EXPECT_TRUE(env.installed(*tovik::table::find_agent("kilo")));
  EXPECT_FALSE(env.installed(*tovik::table::find_agent("codex")));
  EXPECT_FALSE(env.installed(*tovik::table::find_agent("warp")));
  fs::create_directories(t.one / "Warp.app");
  EXPECT_TRUE(env.installed(*tovik::table::find_agent("warp")));
}

// The whole view from one set of variables: a login shell that reports a
// program folder and CODEX_HOME, the application folders of the tests.
TEST(EnvFromVars, TheViewOfATestHome) {
  testkit::TempDir home;
  fs::create_directories(home / "apps/Zed.app");
  fs::create_directories(home / "bin");
  testkit::write_exec_script(home / "bin/zed", "exit 0");
  testkit::write_exec_script(home / "shell", "printf '__TOVIK__%s__TOVIK____TOVIK__/cx__TOVIK__' '" +
                                                 (home / "bin").string() + "'");
  Env env = env_of({{"HOME", home.str()},
                    {"SHELL", (home / "shell").string()},
                    {"PATH", "/usr/bin:/bin"},
                    {"TOVIK_APPS", (home / "apps").string()}});
  auto agent = [](const char* id) { return *tovik::table::find_agent(id); };
  EXPECT_EQ(env.find("zed"), home / "bin/zed");
  EXPECT_EQ(env.find("nothing-like-it"), std::nullopt);
  EXPECT_TRUE(env.installed(agent("zed")));
  EXPECT_FALSE(env.installed(agent("warp")));
  EXPECT_EQ(env.config(agent("codex")), fs::path("/cx/config.toml"));
  EXPECT_EQ(env.var("CODEX_HOME"), "/cx");
  EXPECT_EQ(texts(env.shell().path), (std::vector<std::string>{(home / "bin").string(), "/usr/bin", "/bin"}));
  EXPECT_EQ(env.wrong_place(), std::nullopt);
  EXPECT_EQ(env.child_env(), (std::vector<std::pair<std::string, std::string>>{
                                 {"PATH", (home / "bin").string() + ":/usr/bin:/bin"}, {"CODEX_HOME", "/cx"}}));
  const std::vector<std::string> names{"Cursor.app", "Zed.app"}, ids{"dev.zed.Zed"}, cursor{"Cursor.app"};
  EXPECT_EQ(env.app(names, ids), home / "apps/Zed.app");
  EXPECT_EQ(env.app(cursor, {}), std::nullopt);
}

}  // namespace
