/*
 * Checks how a JavaScript package manager is chosen and its commands are spelled, how targets list
 * their needs, and how the Python build command is picked. The install tests write lock files into
 * temporary folders, pass a parsed manifest to js_install and compare the flattened result.
 * Several tests build up files step by step in one folder, so their checks depend on the order of
 * the writes before them. The last test also swaps the process environment, because tool lookup
 * depends on it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pl/detect/stacks.hpp"
#include "pl/json/json.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect::stacks;
namespace json = pl::json;
namespace model = pl::model;
namespace fs = std::filesystem;

// npm needs "--" before arguments meant for the script, or it would take them as its own; the
// other three managers pass them on directly. With no arguments the "--" is left out as well.
TEST(Pm, RunAndExecForms) {
  struct Case {
    Pm pm;
    const char* run;
    const char* run_bare;
    const char* exec;
  };
  const Case cases[] = {
      {Pm::npm, "npm run build -- --mode prod", "npm run build", "npx vite build --mode prod"},
      {Pm::pnpm, "pnpm run build --mode prod", "pnpm run build", "pnpm exec vite build --mode prod"},
      {Pm::yarn, "yarn run build --mode prod", "yarn run build", "yarn vite build --mode prod"},
      {Pm::bun, "bun run build --mode prod", "bun run build", "bunx vite build --mode prod"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.pm.run("build", {"--mode", "prod"}).display(), c.run);
    EXPECT_EQ(c.pm.run("build").display(), c.run_bare);
    auto exec = c.pm.exec("vite", {"build", "--mode", "prod"});
    EXPECT_EQ(exec.display(), c.exec);
    EXPECT_TRUE(exec.cwd.empty() && exec.env.empty());
    // The word of a manager leads back to the same manager, and a name outside the four gives
    // nullopt rather than a default.
    EXPECT_EQ(Pm::from_name(c.pm.word()), c.pm);
  }
  EXPECT_EQ(Pm::from_name("deno"), std::nullopt);
}

// The parse result is dereferenced unchecked, so the text must be valid JSON.
json::Value manifest(std::string_view text) { return *json::parse_value(text); }

// Flattens a result into the manager's word followed by one "command @folder" entry per command.
// The folder is relative to the root, so an install at the root ends in a bare "@". The note is
// not included and has to be checked separately.
std::vector<std::string> shown(const JsInstall& r) {
  std::vector<std::string> out{std::string(r.manager.word())};
  for (const auto& c : r.commands) out.push_back(c.display() + " @" + c.cwd);
  return out;
}

// The lock files pile up from one step to the next, each nearer to the package than the last or
// added beside it, so the steps cannot be reordered.
TEST(JsInstall, LockFilesFromTheFolderUpToRoot) {
  testkit::TempDir t;
  const fs::path root = t / "repo";
  const fs::path app = root / "apps/web";
  fs::create_directories(app);
  // The dependency matters: with no lock file, a manifest without dependencies gives no install
  // command.
  const auto deps = manifest(R"({"packageManager":"pnpm@8","dependencies":{"vite":"5"}})");
  using V = std::vector<std::string>;

  // No lock file anywhere: the manifest's manager, installing in the folder.
  EXPECT_EQ(shown(js_install(root, app, deps)), (V{"pnpm", "pnpm install @apps/web"}));
  // A lock file outside the root does not count.
  testkit::write_file(t / "package-lock.json", "{}");
  EXPECT_EQ(shown(js_install(root, app, deps)), (V{"pnpm", "pnpm install @apps/web"}));
  // In a parent inside the root: that manager, installing there.
  testkit::write_file(root / "yarn.lock", "# yarn lockfile v1\n");
  // The lock file found in the parent beats the manifest's pnpm, which has no lock file of its own
  // here.
  EXPECT_EQ(shown(js_install(root, app, deps)), (V{"yarn", "yarn install --frozen-lockfile @"}));
  // The nearer lock file wins over the one at the root. Its "__metadata:" line marks the newer
  // Yarn format, which takes --immutable in place of --frozen-lockfile.
  testkit::write_file(root / "apps/yarn.lock", "__metadata:\n  version: 6\n");
  EXPECT_EQ(shown(js_install(root, app, deps)), (V{"yarn", "yarn install --immutable @apps"}));
  // In the folder itself, in the order of the search.
  testkit::write_file(app / "package-lock.json", "{}");
  EXPECT_EQ(shown(js_install(root, app, deps)), (V{"npm", "npm ci @apps/web"}));
  testkit::write_file(app / "pnpm-lock.yaml", "");
  // Two lock files now lie side by side, and the manifest's pnpm picks its own.
  EXPECT_EQ(shown(js_install(root, app, deps)), (V{"pnpm", "pnpm install --frozen-lockfile @apps/web"}));
  // Without a "packageManager" that names one of them, the first in the order.
  const auto unnamed = manifest(R"({"dependencies":{"vite":"5"}})");
  // With three lock files in the folder and no manager named, bun comes first.
  testkit::write_file(app / "bun.lock", "");
  EXPECT_EQ(shown(js_install(root, app, unnamed)), (V{"bun", "bun install --frozen-lockfile @apps/web"}));
  // The search only goes upwards: from the root it sees the root's yarn.lock and none of those
  // under apps.
  EXPECT_EQ(shown(js_install(root, root, deps)), (V{"yarn", "yarn install --frozen-lockfile @"}));
  // A root given relative to the current folder, beginning with "..".
  const fs::path rel = fs::relative(root, fs::current_path());
  // Makes sure the path really starts with ".."; otherwise the next check would not cover that
  // form. The answer must match the one for the absolute path.
  ASSERT_TRUE(rel.native().starts_with("..")) << rel;
  EXPECT_EQ(shown(js_install(rel, rel / "apps/web", unnamed)), (V{"bun", "bun install --frozen-lockfile @apps/web"}));
}

// A manager "packageManager" names wins over the fixed order where its own
// lock file is there; the lock it passes over is named. Without its own lock
// file the fixed order stands.
TEST(JsInstall, PackageManagerWithItsOwnLockFileBesideAStaleOne) {
  using V = std::vector<std::string>;
  struct Case {
    const char* manager;                // the package's "packageManager", "" for none
    std::vector<const char*> locks;     // in the package's folder
    V result;
    const char* stale;                  // named in the note; "" for no note
  };
  // The fixed order is bun, pnpm, yarn, npm, and the note names only lock files that stand before
  // the chosen manager in it. So npm passes over bun.lockb and yarn.lock and names both, while bun
  // beside pnpm-lock.yaml, or pnpm beside yarn.lock, needs no note.
  const Case cases[] = {
      {"yarn@4.1.0", {"pnpm-lock.yaml", "yarn.lock"}, {"yarn", "yarn install --immutable @"}, "pnpm-lock.yaml"},
      {"npm@10.2.0", {"bun.lockb", "yarn.lock", "package-lock.json"}, {"npm", "npm ci @"}, "bun.lockb and yarn.lock"},
      {"pnpm@9.0.0", {"bun.lock", "pnpm-lock.yaml"}, {"pnpm", "pnpm install --frozen-lockfile @"}, "bun.lock"},
      {"bun@1.1.0", {"pnpm-lock.yaml", "bun.lock"}, {"bun", "bun install --frozen-lockfile @"}, ""},
      {"pnpm@9.0.0", {"pnpm-lock.yaml", "yarn.lock"}, {"pnpm", "pnpm install --frozen-lockfile @"}, ""},
      {"yarn@4.1.0", {"pnpm-lock.yaml"}, {"pnpm", "pnpm install --frozen-lockfile @"}, ""},
      {"", {"pnpm-lock.yaml", "yarn.lock"}, {"pnpm", "pnpm install --frozen-lockfile @"}, ""},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the lock files of one from deciding the next.
    testkit::TempDir t;
    // Only yarn.lock needs content, since its text chooses between the two Yarn forms; for the
    // others being there is enough.
    for (const char* lock : c.locks) testkit::write_file(t / lock, std::string_view(lock) == "yarn.lock" ? "__metadata:\n" : "");
    // The doubled braces are fmt's escape for literal ones. An empty manager leaves the field out
    // altogether instead of writing an empty string.
    const std::string text = *c.manager ? fmt::format(R"({{"packageManager":"{}","dependencies":{{"a":"1"}}}})", c.manager)
                                        : std::string(R"({"dependencies":{"a":"1"}})");
    const JsInstall r = js_install(t.path(), t.path(), manifest(text));
    EXPECT_EQ(shown(r), c.result) << text;
    if (!*c.stale) {
      EXPECT_EQ(r.note, std::nullopt) << text;
      continue;
    }
    ASSERT_TRUE(r.note) << text;
    EXPECT_NE(r.note->find(c.manager), std::string::npos) << *r.note;
    EXPECT_NE(r.note->find(std::string(c.stale) + ", another package manager's lock file, is passed over"),
              std::string::npos)
        << *r.note;
  }

  // A workspace member takes the manager its workspace's package.json names,
  // where the lock files are.
  testkit::TempDir t;
  testkit::write_file(t / "package.json", R"({"packageManager":"yarn@4.1.0","workspaces":["app"]})");
  testkit::write_file(t / "yarn.lock", "__metadata:\n");
  testkit::write_file(t / "pnpm-lock.yaml", "");
  fs::create_directories(t / "app");
  // The member's own manifest names no manager, so the fixed order alone would give pnpm. The
  // workspace's package.json turns that into yarn, and the install runs at the root.
  const JsInstall member = js_install(t.path(), t / "app", manifest(R"({"dependencies":{"a":"1"}})"));
  EXPECT_EQ(shown(member), (V{"yarn", "yarn install --immutable @"}));
  EXPECT_TRUE(member.note);
}

TEST(JsInstall, ManagerWordsDependenciesAndUnreadableYarnLock) {
  testkit::TempDir t;
  using V = std::vector<std::string>;
  struct Case {
    const char* manifest;
    V result;
  };
  // With no lock file, an unknown manager or a value that is not a string falls back to npm. The
  // last two cases give no command: an empty object, an array and peer dependencies do not count
  // as something to install.
  const Case cases[] = {
      {R"({"dependencies":{"a":"1"}})", {"npm", "npm install @"}},
      {R"({"packageManager":"yarn@4.1.0","devDependencies":{"a":"1"}})", {"yarn", "yarn install @"}},
      {R"({"packageManager":"bun@1","optionalDependencies":{"a":"1"}})", {"bun", "bun install @"}},
      {R"({"packageManager":"deno@1","dependencies":{"a":"1"}})", {"npm", "npm install @"}},
      {R"({"packageManager":7,"dependencies":{"a":"1"}})", {"npm", "npm install @"}},
      {R"({"packageManager":"pnpm@9"})", {"pnpm"}},
      {R"({"packageManager":"pnpm@9","dependencies":{},"devDependencies":[1],"peerDependencies":{"a":"1"}})",
       {"pnpm"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(js_install(t.path(), t.path(), manifest(c.manifest))), c.result) << c.manifest;

  // A yarn.lock that cannot be read as a plain file means the classic form.
  fs::create_directories(t / "yarn.lock");
  EXPECT_EQ(shown(js_install(t.path(), t.path(), manifest(R"({"dependencies":{"a":"1"}})"))),
            (V{"npm", "npm install @"}));  // a folder is no lock file
  // The folder has to go before a link can take its name.
  fs::remove(t / "yarn.lock");
  testkit::write_file(t / "real.lock", "__metadata:\n");
  // The link counts as a lock file, but its text is not used: the file behind it has the
  // "__metadata:" line, and the classic form is still expected.
  fs::create_symlink(t / "real.lock", t / "yarn.lock");
  EXPECT_EQ(shown(js_install(t.path(), t.path(), manifest(R"({"dependencies":{"a":"1"}})"))),
            (V{"yarn", "yarn install --frozen-lockfile @"}));
}

TEST(JsInstall, YarnMetadataOnlyWithinTheFirst64KiB) {
  testkit::TempDir t;
  // 65,536 filler bytes fill the 64 KiB exactly, so the marker starts just past the limit and is
  // not seen.
  testkit::write_file(t / "yarn.lock", std::string(65'536, '#') + "__metadata:\n");
  auto r = js_install(t.path(), t.path(), manifest(R"({"dependencies":{"a":"1"}})"));
  EXPECT_EQ(r.commands.at(0).display(), "yarn install --frozen-lockfile");
  // 65,526 filler bytes plus the 10 of "__metadata" make 65,536, so the word just fits while its
  // colon falls outside. The match therefore must not depend on the colon.
  testkit::write_file(t / "yarn.lock", std::string(65'526, '#') + "__metadata:\n");
  r = js_install(t.path(), t.path(), manifest(R"({"dependencies":{"a":"1"}})"));
  EXPECT_EQ(r.commands.at(0).display(), "yarn install --immutable");
}

TEST(Targets, RequiresAndOffHost) {
  auto t = target("android", "Android", model::Platform::android, model::Stack::android,
                  {model::CommandSpec("npm", {"ci"}), model::CommandSpec("./gradlew", {"assembleRelease"}),
                   model::CommandSpec("npm", {"run", "build"}), model::CommandSpec("sh", {"gradlew"})},
                  {"android/app/build/outputs/apk/release/*.apk"}, {"java", "bin/tool", "npm", "rustup-target:x"});
  // The list joins the given needs with the programs the build runs. Entries with a slash,
  // "bin/tool" and "./gradlew", are left out, and npm appears once although it is given and also
  // run twice.
  EXPECT_EQ(t.requires_, (std::vector<std::string>{"java", "npm", "rustup-target:x", "sh"}));
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.build.size(), 4u);
  EXPECT_EQ(t.id, "android");

  // The host need goes to the front, taking the four entries to five, and the target is switched
  // off. Doing it again adds no second host entry.
  auto off = off_host(t, "windows");
  EXPECT_EQ(off.requires_.front(), "host:windows");
  EXPECT_EQ(off.requires_.size(), 5u);
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off_host(off, "windows").requires_.size(), 5u);

  // The note of the builds that start off speaks of the machine detection runs on.
  EXPECT_EQ(other_systems_note(pl::model::Host::mac),
            "Windows and Linux builds need a Windows or Linux machine (or CI), so they start switched off.");
  EXPECT_EQ(other_systems_note(pl::model::Host::linux),
            "Mac and Windows builds need a Mac or a Windows machine (or CI), so they start switched off.");
}

// Four dependency sections count; bundledDependencies, scripts and the section names themselves do
// not. A section or a manifest that is an array gives false instead of failing.
TEST(Targets, HasDep) {
  auto m = manifest(R"({"dependencies":{"react":"18"},"devDependencies":{"vite":"5"},
    "peerDependencies":{"vue":"3"},"optionalDependencies":{"fsevents":"2"},"bundledDependencies":{"x":"1"},
    "scripts":{"electron":"x"}})");
  for (const char* yes : {"react", "vite", "vue", "fsevents"}) EXPECT_TRUE(has_dep(m, yes)) << yes;
  for (const char* no : {"x", "electron", "dependencies"}) EXPECT_FALSE(has_dep(m, no)) << no;
  EXPECT_FALSE(has_dep(manifest(R"({"dependencies":["react"]})"), "react"));
  EXPECT_FALSE(has_dep(manifest("[]"), "react"));
}

// The tools are looked up on the merged PATH, which follows the HOME and PATH
// this test sets for itself.
TEST(OnPath, NeedsAnExecutableRegularFileAndPicksThePythonBuild) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("uv");
  testkit::write_file(bin.bin_dir() / "pipx", "#!/bin/sh\n");
  // Mode 0644 has no execute bit, so pipx is there as a file but does not count as a tool.
  fs::permissions(bin.bin_dir() / "pipx", fs::perms(0644));
  fs::create_directories(bin.bin_dir() / "cargo-folder");
  {
    testkit::ScopedEnv env(bin.env());
    EXPECT_TRUE(on_path("uv"));
    EXPECT_FALSE(on_path("pipx"));
    EXPECT_FALSE(on_path("cargo-folder"));
    // A name with a path in it is turned down, although the plain name uv is found.
    EXPECT_FALSE(on_path("../bin/uv"));
    EXPECT_EQ(python_build_command(home.path()).display(), "uv build");
  }
  fs::remove(bin.bin_dir() / "uv");
  fs::remove(bin.bin_dir() / "pipx");
  auto env = bin.env();
  // PATH is cut down to the fake folder, so that tools installed elsewhere on the machine's PATH
  // do not decide the result.
  env["PATH"] = bin.bin_dir().string();
  testkit::ScopedEnv scoped(env);
  testkit::TempDir project;
  // Without uv or pipx on the path (the fallback folders may still hold them).
  const std::string plain = python_build_command(project.path()).display();
  EXPECT_TRUE(plain == "python3 -m build" || plain == "pipx run build" || plain == "uv build") << plain;
  // The fake uv is gone by now, so it is the project's uv.lock that asks for uv here.
  testkit::write_file(project / "uv.lock", "");
  EXPECT_EQ(python_build_command(project.path()).display(), "uv build");
  bin.add("pipx");
  // Checked only where neither uv nor pipx turned up before, as a tool from a fallback folder
  // could otherwise decide the answer. It asks about home because project now holds a uv.lock.
  if (plain == "python3 -m build") EXPECT_EQ(python_build_command(home.path()).display(), "pipx run build");
}

}  // namespace
