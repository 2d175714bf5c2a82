// The detect verbs of pl-probe, as an outsider runs them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "probe_fixture.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using probe_fixture::out_of;
using testkit::run_probe;

// A release version needs three numbers without leading zeros, and may add a pre-release or build
// part. A suggestion drops a leading `v` and fills the missing numbers with zeros, so `v1.2` gives
// `1.2.0`. A pre-release part stays behind the filled numbers: `1.4-rc.1` gives `1.4.0-rc.1`.
TEST(DetectProbe, ReleaseVersionAndSuggestion) {
  for (const char* yes : {"1.2.3", "0.10.0-beta.1", "1.0.0+build.7"})
    EXPECT_EQ(out_of({"detect", "release-version", yes}), "true\n") << yes;
  // Each of these breaks one rule: a number is missing, a `v` leads, a number has a leading zero,
  // the pre-release is empty, or a part between two dots is empty.
  for (const char* no : {"1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-beta..1"})
    EXPECT_EQ(out_of({"detect", "release-version", no}), "false\n") << no;
  EXPECT_EQ(out_of({"detect", "suggest", "v1.2"}), "1.2.0\n");
  EXPECT_EQ(out_of({"detect", "suggest", "2"}), "2.0.0\n");
  EXPECT_EQ(out_of({"detect", "suggest", "1.4-rc.1"}), "1.4.0-rc.1\n");
  // Having no suggestion is not a failure: the status is still 0, which out_of checks, and not
  // even a newline is printed.
  for (const char* none : {"1.2.3.4", "01.2", "1.x"}) EXPECT_EQ(out_of({"detect", "suggest", none}), "") << none;
}

// The whole line is compared, so the order of the keys and the nulls of unset fields are fixed
// here too. `1.0` has only two numbers, so `version` stays null, while the text as written is kept
// in `version_files` and `version_invalid`.
TEST(DetectProbe, AccumulatorVersionNote) {
  testkit::TempDir t;
  auto out = out_of({"detect", "acc", t.str(), R"([{"version":["","package.json","package_json","1.0"]}])"});
  // No operation sets a name, so the folder's own name is used, and that differs from run to run.
  const std::string name = t.path().filename().string();
  EXPECT_EQ(out, R"({"name":")" + name +
                     R"(","stacks":[],"targets":[],"version":null,"bundle_id":null,"summary":null,"icon":null,)"
                     R"("version_files":[{"path":"package.json","format":"package_json","version":"1.0"}],)"
                     R"("notes":["package.json has version \"1.0\" which Portlark cannot read as a version (use 1.0.0)."],)"
                     R"("found_in":[],"version_invalid":"1.0","ready_made":false})"
                     "\n");
}

TEST(DetectProbe, AccumulatorTargetsAndFoundIn) {
  testkit::TempDir t;
  // The folder is pasted into the JSON unescaped, so it must hold no quote or backslash. The id is
  // left empty for the accumulator to fill in.
  auto web = [](const char* cwd) {
    return std::string(R"({"id":"","name":"Web","platform":"web","stack":"vite","build":[{"program":"npm","args":["run","build"],"cwd":")") +
           cwd + R"("}]})";
  };
  // The operations are applied in one run, with repeats and unusable values mixed in. The piece
  // with `com.$(X)` needs the raw string delimiter `x`, because the `)"` inside it would end a
  // plain raw string.
  auto ops = "[" + std::string(R"({"target":["web","apps/site",)") + web("apps/site") + "]}," +
             R"({"target":["web","apps/admin",)" + web("apps/admin") + "]}," + R"({"target":["web","",)" +
             web("apps/web/src") + "]}," + R"({"name":[1,0," Deep "]},{"name":[0,3,"Top"]},)" +
             R"({"stack":{"other":"Hugo"}},{"stack":"vite"},{"stack":{"other":"Hugo"}},{"note":"n"},{"note":"n"},)" +
             R"x({"summary":[0,null]},{"bundle":[0,0,"com.$(X)"]},{"path_dep":"core"},)x" +
             R"({"crate_target":["core","core",)" + web("core") + "]}," + R"({"icon":[0,"missing.png"]}])";
  auto out = out_of({"detect", "acc", t.str(), ops});
  // `Top` wins although it came later and has the larger second number: its first number is 0
  // against 1 for ` Deep `. The second Hugo is dropped, and the stacks keep the order in which
  // they first came.
  EXPECT_NE(out.find(R"("name":"Top","stacks":[{"other":"Hugo"},"vite"])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("id":"web-site")"), std::string::npos);
  EXPECT_NE(out.find(R"("id":"web-admin")"), std::string::npos);
  EXPECT_NE(out.find(R"("id":"web","name")"), std::string::npos);
  EXPECT_EQ(out.find(R"("id":"crate")"), std::string::npos);  // core is a path dependency
  // The repeated note is kept once. The folders come out sorted, since `apps/site` was added
  // before `apps/admin`, and the build run in `apps/web/src` is listed as `apps/web`.
  EXPECT_NE(out.find(R"("notes":["n"],"found_in":["apps/admin","apps/site","apps/web"])"), std::string::npos);
  // A null summary, a bundle id with an unfilled `$(X)` and an icon whose file does not exist all
  // leave their field null.
  EXPECT_NE(out.find(R"("bundle_id":null,"summary":null,"icon":null)"), std::string::npos);

  // Items are counted from one in the message, so 300 is item 2 of `[0,300,"x"]`.
  auto bad = run_probe({"detect", "acc", t.str(), R"([{"name":[0,300,"x"]}])"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "`name`: item 2 must be a whole number up to 255\n");
  bad = run_probe({"detect", "acc", t.str(), "[{"});
  EXPECT_EQ(bad.status, 1);
  // The wording of a JSON syntax error is left open; only its being a single line is fixed.
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1);
}

TEST(DetectProbe, TextLookupsAndReaders) {
  testkit::TempDir t;
  testkit::write_file(t / "pubspec.yaml", "name: app\nversion: \"1.0.0+3\"\n");
  testkit::write_file(t / "build.gradle", "android {\n  versionName = '2.1.0'\n}\n");
  testkit::write_file(t / "tsconfig.json", "{ // c\n \"a\": \"//b\" /* d */ }\n");
  testkit::write_file(t / "Cargo.toml", "[package]\nversion = \"0.3.0\"\n");
  EXPECT_EQ(out_of({"detect", "yaml-top", (t / "pubspec.yaml").string(), "version"}), "1.0.0+3\n");
  // An absent key and, below, a missing file both print nothing and exit with 0, so a caller sees
  // no difference between them.
  EXPECT_EQ(out_of({"detect", "yaml-top", (t / "pubspec.yaml").string(), "flutter"}), "");
  EXPECT_EQ(out_of({"detect", "gradle-value", (t / "build.gradle").string(), "versionName"}), "2.1.0\n");
  EXPECT_EQ(out_of({"detect", "gradle-value", (t / "missing").string(), "versionName"}), "");
  EXPECT_EQ(out_of({"detect", "jsonc", (t / "tsconfig.json").string()}), "{\"a\":\"//b\"}\n");
  // TOML is still not JSON after comments are removed, so nothing is printed.
  EXPECT_EQ(out_of({"detect", "jsonc", (t / "Cargo.toml").string()}), "");
  EXPECT_EQ(out_of({"detect", "toml", (t / "Cargo.toml").string()}), "{\"package\":{\"version\":\"0.3.0\"}}\n");
  // Only the folder is escaped: its brackets must match literally, while the `*` of the pattern
  // stays a wildcard.
  EXPECT_EQ(out_of({"detect", "out", "apps/web [old]", "dist/*.zip"}), "apps/web [[]old[]]/dist/*.zip\n");
}

TEST(DetectProbe, PackageManagerCommands) {
  // npm hands arguments to a script only after `--`, so it is kept there and dropped for pnpm.
  EXPECT_EQ(out_of({"detect", "pm-run", "npm", "build", "--", "--mode", "prod"}), "npm run build -- --mode prod\n");
  EXPECT_EQ(out_of({"detect", "pm-run", "pnpm", "build", "--", "--mode", "prod"}), "pnpm run build --mode prod\n");
  EXPECT_EQ(out_of({"detect", "pm-run", "npm", "build"}), "npm run build\n");
  EXPECT_EQ(out_of({"detect", "pm-exec", "npm", "tauri", "--", "build"}), "npx tauri build\n");
  EXPECT_EQ(out_of({"detect", "pm-exec", "pnpm", "tauri"}), "pnpm exec tauri\n");
  auto bad = run_probe({"detect", "pm-run", "deno", "build"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "unknown package manager `deno`, expected npm, pnpm, yarn or bun\n");

  // The steps below build on one another in the same folder, each adding a file that outranks what
  // decided before. First only the `packageManager` field speaks, and its `@8` is cut off.
  testkit::TempDir t;
  testkit::write_file(t / "package.json", R"({"packageManager":"pnpm@8","dependencies":{"vite":"5"}})");
  EXPECT_EQ(out_of({"detect", "js-install", t.str(), t.str()}), "pnpm\npnpm install\n");
  // The lock file wins over the `packageManager` field, which still says pnpm.
  testkit::write_file(t / "yarn.lock", "__metadata:\n  version: 8\n");
  EXPECT_EQ(out_of({"detect", "js-install", t.str(), t.str()}), "yarn\nyarn install --immutable\n");
  // A nested package without a lock file of its own takes the manager of the root.
  testkit::write_file(t / "apps/web/package.json", R"({"devDependencies":{"vite":"5"}})");
  EXPECT_EQ(out_of({"detect", "js-install", t.str(), "apps/web"}), "yarn\nyarn install --immutable\n");
  // The nearest lock file wins, and the command then names the folder it has to run in.
  testkit::write_file(t / "apps/web/package-lock.json", "{}");
  EXPECT_EQ(out_of({"detect", "js-install", t.str(), "apps/web"}), "npm\nnpm ci (in apps/web/)\n");
}

TEST(DetectProbe, OnPathNeedsAnExecutableRegularFile) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  bin.add("uv");
  // The file exists and starts like a script, but mode 0644 has no execute bit, so it must not
  // count.
  testkit::write_file(bin.bin_dir() / "pipx", "#!/bin/sh\n");
  ::chmod((bin.bin_dir() / "pipx").c_str(), 0644);
  // Folders normally carry execute bits as well, so a check of the permissions alone would take
  // this for a program.
  fs::create_directories(bin.bin_dir() / "cargo-folder");
  auto env = bin.env();
  EXPECT_EQ(out_of({"detect", "on-path", "uv"}, env), "true\n");
  EXPECT_EQ(out_of({"detect", "on-path", "pipx"}, env), "false\n");
  EXPECT_EQ(out_of({"detect", "on-path", "cargo-folder"}, env), "false\n");
  // A name with a slash in it is refused, though the bare name `uv` is found.
  EXPECT_EQ(out_of({"detect", "on-path", "../bin/uv"}, env), "false\n");
  EXPECT_EQ(out_of({"detect", "python-build", home.str()}, env), "uv build\n");
}

TEST(DetectProbe, PythonBuildFallbacks) {
  testkit::TempDir home;
  testkit::FakeBin bin(home.path());
  auto env = bin.env();
  // PATH is cut down to the fake folder, so that tools installed on the machine are not found
  // through it.
  env["PATH"] = bin.bin_dir().string();
  testkit::TempDir project;
  // Without uv or pipx on the path (the fallback folders may still hold them).
  auto plain = out_of({"detect", "python-build", project.str()}, env);
  EXPECT_TRUE(plain == "python3 -m build\n" || plain == "pipx run build\n" || plain == "uv build\n") << plain;
  // An empty uv.lock is enough to choose uv, even where no uv was found.
  testkit::write_file(project / "uv.lock", "");
  EXPECT_EQ(out_of({"detect", "python-build", project.str()}, env), "uv build\n");
  bin.add("pipx");
  // This step says something only if the first answer showed neither tool in the fallback folders;
  // a uv found there would win over pipx. It asks about `home` because `project` now has a
  // uv.lock.
  if (plain == "python3 -m build\n") {
    EXPECT_EQ(out_of({"detect", "python-build", home.str()}, env), "pipx run build\n");
  }
}

}  // namespace
