#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pl/json/json.hpp"
#include "pl/runner/own_pins.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pl::own_pins;
using pl::model::CommandSpec;
using testkit::write_file;

std::string sha256sum(const fs::path& p) {
  auto r = testkit::run_program("sha256sum", {p.string()});
  return r.out.substr(0, 64);
}

std::vector<std::string> paths_of(const std::vector<PinnedFile>& pins) {
  std::vector<std::string> out;
  for (const auto& p : pins) out.push_back(p.path);
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A file of `size` bytes without writing them all (a sparse file).
void sized_file(const fs::path& p, uintmax_t size) {
  std::ofstream(p).put('x');
  fs::resize_file(p, size);
}

// A project folder by canonical path, so expected pin paths are plain joins.
struct Project {
  testkit::TempDir tmp;
  fs::path dir = fs::canonical(tmp.path()) / "app";
  Project() { fs::create_directories(dir); }
  fs::path operator/(const fs::path& p) const { return dir / p; }
  std::string s(const fs::path& p) const { return (dir / p).string(); }
};

TEST(OwnPins, Sha256FileMatchesSha256sum) {
  testkit::TempDir t;
  write_file(t / "empty", "");
  write_file(t / "small", "hello\n");
  std::string big(3 * 1024 * 1024 + 17, 'a');
  for (size_t i = 0; i < big.size(); i += 4097) big[i] = static_cast<char>(i);
  write_file(t / "big", big);
  for (const char* name : {"empty", "small", "big"}) EXPECT_EQ(*sha256_file(t / name), sha256sum(t / name)) << name;
  EXPECT_EQ(*sha256_file(t / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(t / "missing").error().display(), "No such file or directory (os error 2)");
  EXPECT_EQ(sha256_file(t.path()).error().display(), "Is a directory (os error 21)");
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(sha256_file(t / "fifo").has_value());  // refused at once, never waits for a writer
  EXPECT_FALSE(sha256_file("/dev/zero").has_value());   // and a device is never read without end
}

TEST(OwnPins, ProgramNames) {
  for (const char* p : {"sh", "/bin/bash", "python", "python3", "/usr/bin/python3.12", "python3.", "Rscript", "nodejs"})
    EXPECT_TRUE(is_interpreter(p)) << p;
  for (const char* p : {"Python3", "python3a", "rscript", "pythons", "/usr/bin/", "npm"}) EXPECT_FALSE(is_interpreter(p)) << p;
  for (const char* p : {"npm", "/opt/homebrew/bin/npx", "gradlew", "sls", "terraform", "go", "sst"})
    EXPECT_TRUE(is_runner(p)) << p;
  for (const char* p : {"NPM", "node", "tofu", "npm/"}) EXPECT_FALSE(is_runner(p)) << p;
}

TEST(OwnPins, LexicalAndInside) {
  Project p;
  fs::create_directories(p / "src");
  fs::create_directories(p.tmp / "app2");
  fs::create_directory_symlink(p.tmp / "app2", p / "linked");
  struct Case {
    fs::path path;
    bool in;
  };
  const Case cases[] = {
      {p / "src/x.js", true},         {p / "./src/../x", true},       {p.dir, true},
      {p / "../app2/x", false},       {p.tmp / "app2/x", false},      {p / "src/../../app/y", true},
      {p / "linked/x", true},  // lexically inside; the link's target is judged by pin_of's canonical path
  };
  for (const auto& c : cases) EXPECT_EQ(inside(p.dir, c.path), c.in) << c.path;
  // The folder written through a link still holds the canonical paths below it.
  fs::create_directory_symlink(p.dir, p.tmp / "alias");
  EXPECT_TRUE(inside(p.tmp / "alias", p / "src/x.js"));
  EXPECT_TRUE(inside(p.dir, p.tmp / "alias/src"));
}

TEST(OwnPins, ArgumentsProgramAndLinks) {
  Project p;
  write_file(p / "build.sh", "echo hi");
  write_file(p / "conf/a.json", "{}");
  write_file(p.tmp / "outside.sh", "echo out");
  write_file(p.tmp / "target.sh", "echo target");
  fs::create_symlink(p.tmp / "target.sh", p / "link.sh");
  sized_file(p / "huge.bin", size_limit + 1);
  sized_file(p / "tool", size_limit + 1);
  std::vector<CommandSpec> commands = {
      {p.s("tool"),
       {"./build.sh", p.s("build.sh"), "--config=conf/a.json", "--config", "conf", "../outside.sh",
        (p.tmp / "outside.sh").string(), "huge.bin", "link.sh", "missing.txt", "--flag", "-o="}},
  };
  auto pins = pins_for(p.dir, commands);
  // Sorted by components: "/app/tool" after "/app/conf/a.json" and "/app/build.sh".
  std::vector<std::string> want = {p.s("build.sh"), p.s("conf/a.json"), p.s("tool"), (p.tmp / "target.sh").string()};
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
  EXPECT_EQ(paths_of(pins), want);
  for (const auto& pin : pins)
    if (pin.path != p.s("tool")) {
      EXPECT_EQ(pin.sha256, sha256sum(pin.path)) << pin.path;
    }

  // A bare program name is never pinned itself, and no commands give no pins.
  EXPECT_TRUE(pins_for(p.dir, std::vector<CommandSpec>{{"bash", {}}}).empty());
  EXPECT_TRUE(pins_for(p.dir, std::vector<CommandSpec>{}).empty());
}

TEST(OwnPins, RunnersAndInterpreters) {
  Project p;
  for (const char* f : {"package.json", "web/package.json", "web/yarn.lock", "Makefile", "sub/Makefile", "infra/main.tf",
                        "infra/vars.tfvars", "infra/x.tf.json", "infra/notes.md", "Pulumi.yaml", "Pulumi.dev.yaml",
                        "Pulumi.yml.bak", "gradle/wrapper/gradle-wrapper.properties", "gradlew", "tool/__main__.py",
                        "srv/index.js", "Cargo.toml", "crates/x/Cargo.toml"})
    write_file(p / f, f);
  fs::create_directories(p / "gradle/wrapper/nested");
  struct Case {
    CommandSpec command;
    std::vector<std::string> want;  // relative to the project
  };
  const Case cases[] = {
      {{"npm", {"run", "build", "--prefix", "web"}}, {"package.json", "web/package.json", "web/yarn.lock"}},
      {{"npm", {"--prefix=web", "ci"}}, {"package.json", "web/package.json", "web/yarn.lock"}},
      {{"make", {"-C", "sub"}}, {"Makefile", "sub/Makefile"}},
      {{"make", {"-C", "../elsewhere"}}, {"Makefile"}},
      {{"terraform", {"-chdir=infra", "plan"}}, {"infra/main.tf", "infra/vars.tfvars", "infra/x.tf.json"}},
      {{"terraform", {"-chdir", "infra", "plan"}}, {}},  // only the "=" form names a folder
      {{"pulumi", {"up"}}, {"Pulumi.dev.yaml", "Pulumi.yaml", "package.json"}},
      {{"./gradlew", {"build"}}, {"gradle/wrapper/gradle-wrapper.properties", "gradlew"}},
      {{"cargo", {"build", "--manifest-path", "crates/x/Cargo.toml"}}, {"Cargo.toml", "crates/x/Cargo.toml"}},
      {{"python3", {"-m", "tool"}}, {"tool/__main__.py"}},
      {{"node", {"srv"}}, {"srv/index.js"}},
      {{"bash", {"srv"}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(p.s(w));
    EXPECT_EQ(paths_of(pins_for(p.dir, std::span(&c.command, 1))), want) << c.command.display();
  }
}

TEST(OwnPins, PinnedFileJson) {
  PinnedFile pin{"/a/b", std::string(64, 'f')};
  EXPECT_EQ(pl::json::to_compact(pin), R"({"path":"/a/b","sha256":")" + std::string(64, 'f') + "\"}");
  EXPECT_EQ(*pl::json::from_text<PinnedFile>(R"(["/a/b","x"])"), (PinnedFile{"/a/b", "x"}));
  EXPECT_EQ(*pl::json::from_text<PinnedFile>(R"({"sha256":"x","other":[1],"path":"/a"})"), (PinnedFile{"/a", "x"}));
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"path":"/a"})", "missing field `sha256` at line 1 column 13"},
      {R"({"path":"/a","path":"/b","sha256":"x"})", "duplicate field `path` at line 1 column 19"},
      {R"(["/a"])", "invalid length 1, expected struct PinnedFile with 2 elements at line 1 column 6"},
      {R"("x")", "invalid type: string \"x\", expected struct PinnedFile at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::json::from_text<PinnedFile>(c.text).error().display(), c.error) << c.text;
  EXPECT_FALSE(pl::json::from_text<PinnedFile>(R"(["/a","x","y"])").has_value());
}

TEST(OwnPins, VerifyNamesTheFirstDifference) {
  Project p;
  write_file(p / "package.json", "{}");
  write_file(p / "deploy.sh", "echo 1");
  std::vector<CommandSpec> commands = {{"npm", {"run", "deploy"}}, {"bash", {"deploy.sh"}}};
  auto approved = pins_for(p.dir, commands);
  ASSERT_EQ(approved.size(), 2u);
  EXPECT_TRUE(verify(p.dir, commands, approved).has_value());
  EXPECT_TRUE(verify(p.dir, std::vector<CommandSpec>{}, std::vector<PinnedFile>{}).has_value());

  write_file(p / "deploy.sh", "echo 2");
  EXPECT_EQ(verify(p.dir, commands, approved).error(),
            "deploy.sh changed after you approved this (its SHA-256 is not the approved one)");
  fs::remove(p / "deploy.sh");
  EXPECT_EQ(verify(p.dir, commands, approved).error(), "deploy.sh is gone or is not what the commands run any more");
  write_file(p / "deploy.sh", "echo 1");
  write_file(p / "extra.sh", "echo 3");
  commands[1].args.push_back("extra.sh");
  EXPECT_EQ(verify(p.dir, commands, approved).error(), "extra.sh is run now but was not part of what you approved");
}

TEST(OwnPins, ProgramOfPin) {
  Project p;
  write_file(p / "bin/tool", "x");
  fs::create_symlink(p / "bin/tool", p / "tool-link");
  auto pins = pins_for(p.dir, std::vector<CommandSpec>{{p.s("tool-link"), {}}});
  ASSERT_EQ(paths_of(pins), std::vector<std::string>{p.s("bin/tool")});
  EXPECT_EQ(pin_of_program(p.s("tool-link"), pins)->path, p.s("bin/tool"));
  EXPECT_EQ(pin_of_program(p.s("bin/./tool"), pins)->path, p.s("bin/tool"));
  EXPECT_FALSE(pin_of_program(p.s("missing"), pins).has_value());
  EXPECT_FALSE(pin_of_program("/bin/sh", pins).has_value());
  // Relative programs are never resolved against this process's own folder.
  const fs::path before = fs::current_path();
  fs::current_path(p.dir);
  EXPECT_FALSE(pin_of_program("bin/tool", pins).has_value());
  EXPECT_FALSE(pin_of_program("./tool-link", pins).has_value());
  fs::current_path(before);
}

TEST(OwnPins, RunsProjectCodeAndNote) {
  Project p;
  fs::create_directories(p / "pkg");
  struct Case {
    CommandSpec command;
    bool runs;
  };
  const Case cases[] = {
      {{"python3", {"-c", "print(1)"}}, true}, {{"node", {"-e", "1"}}, true},   {{"node", {"--eval", "1"}}, true},
      {{"python", {"-m", "http.server"}}, true}, {{"perl", {"-we", "1"}}, true},  {{"bash", {"."}}, true},
      {{"python3", {"pkg"}}, true},             {{"npm", {"ci"}}, true},         {{"python3", {"-", "-V", "x.py"}}, false},
      {{"python3", {"--version"}}, false},      {{"git", {"-c", "x"}}, false},   {{"ruby", {"-c=1"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runs_project_code(p.dir, std::span(&c.command, 1), {}), c.runs) << c.command.display();
  EXPECT_FALSE(runs_project_code(p.dir, std::vector<CommandSpec>{}, {}));
  EXPECT_FALSE(code_note(p.dir, std::vector<CommandSpec>{}, {}).has_value());
  EXPECT_EQ(*code_note(p.dir, std::vector<CommandSpec>{{"npm", {"ci"}}}, {}),
            "Runs project code. Nothing is pinned. Code it calls is not checked, and a file it reads can change after "
            "the last check.");
  std::vector<PinnedFile> pins = {{p.s("a.sh"), "0123456789abcdef" + std::string(48, '0')},
                                  {p.s("b/c.sh"), "fedcba9876543210" + std::string(48, '0')}};
  EXPECT_EQ(*code_note(p.dir, std::vector<CommandSpec>{}, pins),
            "Runs project code. Pinned: a.sh (SHA-256 0123456789ab), b/c.sh (SHA-256 fedcba987654). Nothing runs if one "
            "changes after you approve. Code they call is not checked, and a file read after the last check can still "
            "change.");
}

TEST(OwnPins, Relative) {
  Project p;
  fs::create_directory_symlink(p.dir, p.tmp / "alias");
  EXPECT_EQ(pl::own_pins::relative(p.dir, p / "a/b"), "a/b");
  EXPECT_EQ(pl::own_pins::relative(p.dir.string() + "/", p / "a"), "a");
  EXPECT_EQ(pl::own_pins::relative(p.tmp / "alias", p / "a"), "a");  // through the canonical base
  EXPECT_EQ(pl::own_pins::relative(p.dir, "/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(pl::own_pins::relative(p.dir, p.dir.string() + "2/x"), p.dir.string() + "2/x");
  EXPECT_EQ(pl::own_pins::relative("/base", "/base/caf\xFF"), "caf\xEF\xBF\xBD");
}

TEST(OwnPins, RunDirNames) {
  const std::string hex12 = "0123456789aB";
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/s/tmp/run/ap-" + hex12, true},       {"/s/tmp/run/rb-" + hex12 + "/", true},
      {"/s/tmp//run/./ap-" + hex12, true},    {"tmp/run/ap-" + hex12, true},
      {"/s/tmp/run/ap-0123456789a", false},   {"/s/tmp/run/ap-0123456789abc", false},
      {"/s/tmp/run/xx-" + hex12, false},      {"/s/tmp/runs/ap-" + hex12, false},
      {"/s/run/tmp/ap-" + hex12, false},      {"/s/tmp/run/../run/ap-" + hex12, false},
      {"./tmp/run/ap-" + hex12, false},       {"/s/tmp/run/ap-0123456789ag", false},
      {"/s/tmp/run/ap-\xFF" "0123456789a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_run_dir(c.path), c.ok) << c.path;
  auto made = new_run_dir("/store", "ap");
  EXPECT_TRUE(is_run_dir(made)) << made;
  EXPECT_EQ(made.parent_path(), "/store/tmp/run");
  EXPECT_NE(new_run_dir("/store", "rb"), new_run_dir("/store", "rb"));
}

TEST(OwnPins, RunDirCreateClearsAndRemoves) {
  testkit::TempDir t;
  fs::path root = t / "store";
  fs::path path = new_run_dir(root, "rb");
  write_file(path / "old/script.sh", "x");
  make_read_only(path);
  {
    auto dir = RunDir::create(path, root);
    ASSERT_TRUE(dir.has_value()) << dir.error().display();
    EXPECT_EQ(dir->path(), path);
    EXPECT_TRUE(fs::is_empty(path));
    EXPECT_EQ(mode_of(path), 0700u);
    write_file(path / "staged/file", "x");
    make_read_only(path);
    RunDir moved = std::move(*dir);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_directory(root / "tmp/run"));
}

TEST(OwnPins, RunDirRefusesPathsOutsideTheStore) {
  testkit::TempDir t;
  fs::path root = t / "store";
  fs::create_directories(root);
  fs::create_directories(t / "other/tmp/run");
  fs::create_directory_symlink(t / "other", t / "alias");
  const std::string name = "ap-0123456789ab";
  // Passes the name check but lies in another "tmp/run": refused, nothing touched.
  write_file(t / "other/tmp/run" / name / "keep", "x");
  const fs::path refused[] = {t / "other/tmp/run" / name, t / "x/../store/tmp/run" / name, t / "store/tmp/run" / "ap-1"};
  for (const auto& path : refused) {
    auto r = RunDir::create(path, root);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().display(),
              path.string() + " is not a work folder of Portlark, so it is not used. Ask for the publish again.");
  }
  EXPECT_TRUE(fs::exists(t / "other/tmp/run" / name / "keep"));

  // A "tmp" that is a link out of the store is refused too.
  fs::create_directory_symlink(t / "other/tmp", root / "tmp");
  EXPECT_FALSE(RunDir::create(root / "tmp/run" / name, root).has_value());
  EXPECT_TRUE(fs::exists(t / "other/tmp/run" / name / "keep"));
  fs::remove(root / "tmp");

  // The store root written through a link is the same store.
  auto through_alias = RunDir::create(root / "tmp/run" / name, t / "alias/../store");
  EXPECT_TRUE(through_alias.has_value());
  fs::create_directory_symlink(root, t / "root-link");
  auto linked = RunDir::create(t / "root-link/tmp/run/rb-0123456789ab", root);
  EXPECT_TRUE(linked.has_value());
}

TEST(OwnPins, RunDirCreateFailsWithTheSystemError) {
  testkit::TempDir t;
  fs::path root = t / "store";
  write_file(root / "tmp", "a file where the folder should be");
  auto r = RunDir::create(new_run_dir(root, "ap"), root);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<pl::error::Io>()) << r.error().display();

  fs::remove(root / "tmp");
  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = RunDir::create(new_run_dir(root, "ap"), root);
    fs::permissions(root, fs::perms::owner_all);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "Permission denied (os error 13)");
  });
}

TEST(OwnPins, MakeReadOnly) {
  testkit::TempDir t;
  write_file(t / "d/run.sh", "x");
  fs::permissions(t / "d/run.sh", fs::perms::owner_all | fs::perms::group_exec);
  write_file(t / "d/plain.txt", "x");
  write_file(t / "d/sub/deep.txt", "x");
  write_file(t / "outside.txt", "x");
  fs::permissions(t / "outside.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(t / "outside.txt", t / "d/link");
  make_read_only(t / "d");
  EXPECT_EQ(mode_of(t / "d/run.sh"), 0500u);
  EXPECT_EQ(mode_of(t / "d/plain.txt"), 0400u);
  EXPECT_EQ(mode_of(t / "d/sub/deep.txt"), 0400u);
  EXPECT_EQ(mode_of(t / "d/sub"), 0500u);
  EXPECT_EQ(mode_of(t / "d"), 0500u);
  EXPECT_EQ(mode_of(t / "outside.txt"), 0600u);  // links are left alone
  make_read_only(t / "missing");
  // Let the temporary folder go.
  fs::permissions(t / "d", fs::perms::owner_all);
  fs::permissions(t / "d/sub", fs::perms::owner_all);
}

TEST(OwnPins, Acceptance) {
  Project p;
  write_file(p / "package.json", R"({"name":"app"})");
  write_file(p / "web/package.json", R"({"name":"web"})");
  auto pins = pins_for(p.dir, std::vector<CommandSpec>{{"npm", {"run", "build", "--prefix", "web"}}});
  // Pins go through their JSON form as an approval stores them.
  auto stored = pl::json::from_text<std::vector<PinnedFile>>(pl::json::to_pretty(pins));
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(paths_of(*stored), (std::vector<std::string>{p.s("package.json"), p.s("web/package.json")}));
  for (const auto& pin : *stored) EXPECT_EQ(pin.sha256, sha256sum(pin.path));

  auto verified = verify(p.dir, std::vector<CommandSpec>{{"npm", {"ci"}}}, *stored);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "web/package.json is gone or is not what the commands run any more");
  auto refused = RunDir::create("/tmp/tmp/run/ap-0123456789ab", p.tmp / "store");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "/tmp/tmp/run/ap-0123456789ab is not a work folder of Portlark, so it is not used. Ask for the publish "
            "again.");
}

}  // namespace
