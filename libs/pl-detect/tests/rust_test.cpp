// Rust crates: the path helpers, path dependencies and the cases the golden
// projects do not show.
#include <gtest/gtest.h>

#include "pl/detect/detect.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/rust.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect;
using namespace pl::detect::stacks;
namespace fs = std::filesystem;
using testkit::write_file;

const pl::model::Target* find_target(const Detection& d, std::string_view id) {
  for (const auto& t : d.targets)
    if (t.id == id) return &t;
  return nullptr;
}

TEST(Rust, PathFrom) {
  struct Case {
    const char* from;
    const char* to;
    const char* path;
  };
  const Case cases[] = {
      {"crates/cli", "target", "../../target"},
      {"", "target", "target"},
      {"ws//crates/a/", "ws/target", "../../target"},
      {"a", "a/b/c", "b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from(c.from, c.to), c.path) << c.from << " -> " << c.to;
}

TEST(Rust, CargoTargetDir) {
  testkit::TempDir dir;
  const fs::path root = dir / "proj";
  // A workspace above the detected folder is not looked at.
  write_file(dir / "Cargo.toml", "[workspace]\n");
  write_file(root / "ws/Cargo.toml", "# members below\n[workspace]\nmembers = [\"crates/*\"]\n");
  write_file(root / "lone/Cargo.toml", "[workspace.package]\nversion = \"1.0.0\"\n");
  EXPECT_EQ(cargo_target_dir(root, root), "target");
  EXPECT_EQ(cargo_target_dir(root, root / "ws/crates/a"), "ws/target");
  EXPECT_EQ(cargo_target_dir(root, root / "ws"), "ws/target");
  EXPECT_EQ(cargo_target_dir(root, root / "lone/a"), "lone/a/target");
}

TEST(Rust, RecordPathDepsReadsFourTables) {
  testkit::TempDir dir;
  fs::create_directories(dir / "crate");
  fs::create_directories(dir / "a");
  auto manifest = parse_toml(R"(
[dependencies]
a = { path = "../a" }
serde = "1"
[dev-dependencies]
b = { path = "../missing-b" }
[build-dependencies]
c = { path = "../a", version = "1" }
[workspace.dependencies]
d = { path = "../d" }
[target.'cfg(unix)'.dependencies]
e = { path = "../e" }
)");
  ASSERT_TRUE(manifest);
  Acc acc(dir.path());
  record_path_deps(acc, dir / "crate", *manifest);
  const fs::path real = fs::canonical(dir / "a");
  EXPECT_EQ(acc.path_deps, (std::set<fs::path>{real, dir / "crate/../missing-b", dir / "crate/../d"}));
}

TEST(Rust, BadManifestsAndProgramNames) {
  testkit::TempDir dir;
  // Does not parse: nothing at all, not even the stack.
  write_file(dir / "broken/Cargo.toml", "[package]\nname = \"x\"\nversion = \n");
  write_file(dir / "broken/src/main.rs", "");
  auto broken = detect(dir / "broken");
  EXPECT_TRUE(broken.stacks.empty());
  EXPECT_TRUE(broken.targets.empty());
  EXPECT_TRUE(broken.version_files.empty());

  // A program named as a path would lead lipo out of the target folder.
  write_file(dir / "paths/Cargo.toml",
             "[package]\nname = \"tool\"\n[[bin]]\nname = \"../../evil\"\n[[bin]]\nname = 7\n[[bin]]\nname = \"ok\"\n");
  auto paths = detect(dir / "paths");
  const auto* cli = find_target(paths, "cli");
  ASSERT_NE(cli, nullptr);
  EXPECT_EQ(cli->outputs, std::vector<std::string>{"target/release/ok"});
}

// The version files that remain carry the product's own number.
TEST(Rust, VersionFilesOfMembers) {
  testkit::TempDir dir;
  write_file(dir / "Cargo.toml",
             "[package]\nname = \"app\"\nversion = \"15.2.0\"\n[workspace]\nmembers = [\"crates/*\"]\n"
             "[workspace.package]\nversion = \"15.2.0\"\n"
             "[dependencies]\nlog = { path = \"crates/log\", version = \"0.4.20\" }\n");
  write_file(dir / "src/main.rs", "");
  // A library used by path keeps its own number out of the product's files.
  write_file(dir / "crates/log/Cargo.toml", "[package]\nname = \"log\"\nversion = \"0.4.20\"\n");
  // One that shares the workspace version has no version of its own.
  write_file(dir / "crates/shared/Cargo.toml", "[package]\nname = \"shared\"\nversion.workspace = true\n");
  // A program of the workspace with its own number stays; releasing leaves it alone.
  write_file(dir / "crates/helper/Cargo.toml", "[package]\nname = \"helper\"\nversion = \"0.9.0\"\n");
  write_file(dir / "crates/helper/src/main.rs", "");
  const Detection d = detect(dir.path());
  EXPECT_EQ(d.version_files, (std::vector<VersionFile>{{"Cargo.toml", VersionFormat::cargo_toml, "15.2.0"},
                                                       {"crates/helper/Cargo.toml", VersionFormat::cargo_toml, "0.9.0"}}));
  EXPECT_EQ(d.version, "15.2.0");
  EXPECT_NE(find_target(d, "crate"), nullptr);  // "shared" may still be published
}

// A cargo-fuzz crate is skipped like a test folder, and its path dependency
// on the project does not hide the project's own crate.
TEST(Rust, FuzzCratesAreSkipped) {
  testkit::TempDir dir;
  write_file(dir / "Cargo.toml", "[package]\nname = \"parser\"\nversion = \"1.0.0\"\n");
  write_file(dir / "src/lib.rs", "");
  write_file(dir / "fuzz/Cargo.toml",
             "[package]\nname = \"parser-fuzz\"\nversion = \"0.0.0\"\npublish = false\n"
             "[package.metadata]\ncargo-fuzz = true\n[dependencies.parser]\npath = \"..\"\n[workspace]\nmembers = [\".\"]\n"
             "[[bin]]\nname = \"parse\"\npath = \"fuzz_targets/parse.rs\"\n");
  write_file(dir / "fuzz/Makefile", "all:\n");
  const Detection d = detect(dir.path());
  std::vector<std::string> ids;
  for (const auto& t : d.targets) ids.push_back(t.id);
  EXPECT_EQ(ids, std::vector<std::string>{"crate"});
  EXPECT_EQ(d.version_files, (std::vector<VersionFile>{{"Cargo.toml", VersionFormat::cargo_toml, "1.0.0"}}));

  // Marked otherwise, the same crate is an ordinary program.
  write_file(dir / "fuzz/Cargo.toml", "[package]\nname = \"parser-fuzz\"\n[package.metadata]\ncargo-fuzz = \"yes\"\n"
                                      "[[bin]]\nname = \"parse\"\n");
  const Detection plain = detect(dir.path());
  EXPECT_NE(find_target(plain, "cli"), nullptr);
}

TEST(Rust, MainRsNamedByABinEntry) {
  struct Case {
    const char* bins;
    std::vector<std::string> outputs;
  };
  const Case cases[] = {
      {"[[bin]]\nname = \"tx\"\npath = \"src/main.rs\"\n", {"target/release/tx", "target/release/extra"}},
      {"[[bin]]\nname = \"tx\"\npath = \"./src//main.rs\"\n", {"target/release/tx", "target/release/extra"}},
      {"[[bin]]\nname = \"tx\"\npath = \"src/bin/tx.rs\"\n", {"target/release/tool-x", "target/release/tx",
                                                                   "target/release/extra"}},
      {"", {"target/release/tool-x", "target/release/extra"}},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    write_file(dir / "Cargo.toml", std::string("[package]\nname = \"tool-x\"\n") + c.bins);
    write_file(dir / "src/main.rs", "");
    write_file(dir / "src/bin/extra.rs", "");
    const Detection d = detect(dir.path());
    const auto* cli = find_target(d, "cli");
    ASSERT_NE(cli, nullptr) << c.bins;
    EXPECT_EQ(cli->outputs, c.outputs) << c.bins;
  }
}

// A workspace whose root package lists its members' programs as its own
// [[bin]] entries: each program is one target, built where the root builds it.
TEST(Rust, AProgramNamedByTwoManifestsIsOneTarget) {
  testkit::TempDir dir;
  write_file(dir / "Cargo.toml",
             "[package]\nname = \"lark\"\nversion = \"1.0.0\"\n\n[workspace]\nmembers = [\"tools/*\"]\n\n"
             "[[bin]]\nname = \"lark-sync\"\npath = \"tools/sync/src/bin/lark-sync.rs\"\n\n"
             "[[bin]]\nname = \"lark-fmt\"\npath = \"tools/fmt/src/bin/lark-fmt.rs\"\n");
  write_file(dir / "src/main.rs", "");
  write_file(dir / "tools/sync/Cargo.toml", "[package]\nname = \"lark-sync\"\nversion = \"1.0.0\"\n");
  write_file(dir / "tools/sync/src/bin/lark-sync.rs", "");
  write_file(dir / "tools/fmt/Cargo.toml", "[package]\nname = \"lark-fmt\"\nversion = \"1.0.0\"\n");
  write_file(dir / "tools/fmt/src/bin/lark-fmt.rs", "");
  // A program of a member that no other manifest names keeps its target.
  write_file(dir / "tools/fmt/src/bin/lark-lint.rs", "");
  const Detection d = detect(dir.path());
  std::vector<std::string> ids, outputs;
  for (const auto& t : d.targets) {
    ids.push_back(t.id);
    if (t.id.starts_with("cli-universal")) continue;
    outputs.insert(outputs.end(), t.outputs.begin(), t.outputs.end());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"cli", "cli-universal", "cli-fmt", "cli-universal-fmt"}));
  EXPECT_EQ(outputs, (std::vector<std::string>{"target/release/lark", "target/release/lark-sync",
                                               "target/release/lark-fmt", "target/release/lark-lint"}));
  EXPECT_EQ(find_target(d, "cli-fmt")->build.front().display(), "cargo build --release -p lark-fmt");
}

TEST(Rust, PublishSettingsOfALibrary) {
  struct Case {
    const char* publish;    // the member's package.publish
    const char* workspace;  // the workspace's workspace.package.publish
    bool crate;
  };
  const Case cases[] = {
      {"[]", "true", false},
      {"[\"crates-io\"]", "false", true},
      {"{ workspace = true }", "[]", false},
      {"{ workspace = true }", "true", true},
      {"\"maybe\"", "false", true},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    write_file(dir / "Cargo.toml", std::string("[workspace]\nmembers = [\"lib\"]\n[workspace.package]\npublish = ") +
                                       c.workspace + "\n");
    write_file(dir / "lib/Cargo.toml", std::string("[package]\nname = \"lib\"\npublish = ") + c.publish + "\n");
    auto d = detect(dir.path());
    EXPECT_EQ(find_target(d, "crate") != nullptr, c.crate) << c.publish << " / " << c.workspace;
  }
}

TEST(Rust, ACrateInsideATauriAppIsNotASecondProject) {
  testkit::TempDir dir;
  write_file(dir / "src-tauri/tauri.conf.json", "{}");
  write_file(dir / "src-tauri/Cargo.toml", "[package]\nname = \"shell\"\n[dependencies]\nui = { path = \"../ui\" }\n");
  write_file(dir / "src-tauri/src/main.rs", "");
  write_file(dir / "ui/Cargo.toml", "[package]\nname = \"ui\"\n");
  write_file(dir / "ui/src/lib.rs", "");
  write_file(dir / "tools/Cargo.toml", "[package]\nname = \"tools\"\n");
  write_file(dir / "tools/src/lib.rs", "");
  auto d = detect(dir.path());
  EXPECT_EQ(d.stacks, (std::vector<pl::model::Stack>{pl::model::Stack::tauri, pl::model::Stack::rust_crate}));
  EXPECT_EQ(find_target(d, "cli"), nullptr);
  // ui is the app's path dependency; tools is a crate of its own.
  const auto* crate = find_target(d, "crate");
  ASSERT_NE(crate, nullptr);
  EXPECT_EQ(crate->name, "tools crate");
  EXPECT_EQ(crate->outputs, std::vector<std::string>{"tools/target/package/*.crate"});
  EXPECT_EQ(crate->build.front().cwd, "tools");
}

}  // namespace
