// Detected projects added with portlark and built for real through pl-probe,
// as an outsider runs them: the CMake recogniser, a Makefile-only project and
// the targets this Linux machine builds.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct StackBuild : ::testing::Test {
  testkit::TempDir dir;
  const testkit::Env env{{"PORTLARK_HOME", (dir / "store").string()},
                         {"PORTLARK_SECRETS", "memory"},
                         {"HOME", (dir / "home").string()}};

  // The outcome on the build's last line.
  pl::json::Value build(const std::string& product, const std::string& target, std::string& out) {
    auto built = testkit::run_probe({"build", "target", product, target}, env);
    out = built.out;
    EXPECT_EQ(built.status, 0) << built.err << built.out;
    std::string text = built.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    auto outcome = pl::json::parse_value(text.substr(text.rfind('\n') + 1));
    return outcome ? *outcome : pl::json::Value();
  }

  // A golden project copied to `as` and added; the add's output.
  std::string add_golden(const std::string& golden, const std::string& as) {
    fs::copy(fs::path(testkit::programs::source_dir) / "libs/pl-detect/tests/golden" / golden, dir / as,
             fs::copy_options::recursive);
    auto added = testkit::run_portlark({"add", (dir / as).string()}, env);
    EXPECT_EQ(added.status, 0) << added.err;
    return added.out;
  }

  // The path of the one file a successful build of the target made.
  std::string built_file(const std::string& product, const std::string& target) {
    std::string out;
    pl::json::Value outcome = build(product, target, out);
    EXPECT_EQ(*outcome.find("ok"), pl::json::Value(true)) << out;
    const pl::json::Value* artifacts = outcome.find("artifacts");
    if (!artifacts || !artifacts->as_array() || artifacts->as_array()->size() != 1) {
      ADD_FAILURE() << out;
      return {};
    }
    return *artifacts->as_array()->front().find("path")->as_string();
  }
};

TEST_F(StackBuild, CMakeProjectBuildsItsProgram) {
  const std::string added = add_golden("cmake-hello", "hello");
  EXPECT_NE(added.find("Added hello (id hello)"), std::string::npos) << added;
  const std::string path = built_file("hello", "cmake");
  EXPECT_TRUE(path.ends_with("build/hello")) << path;
  EXPECT_EQ(testkit::run_program(path, {}).out, "hello\n");
}

// Sub-folders without project() are parts of the one build at the top.
TEST_F(StackBuild, CMakeSubFoldersBuildOneProgram) {
  add_golden("cmake-subdirs", "demo");
  auto product = pl::json::parse_value(testkit::run_portlark({"show", "demo", "--json"}, env).out);
  ASSERT_TRUE(product);
  EXPECT_EQ(product->find("targets")->as_array()->size(), 1u);
  const std::string path = built_file("demo", "cmake");
  EXPECT_TRUE(path.ends_with("build/tools/demo-tool")) << path;
  EXPECT_EQ(testkit::run_program(path, {}).out, "42\n");
}

// On this Linux machine Linux targets are on and Mac targets are off, and
// every command says so in the same words.
TEST_F(StackBuild, TheLinuxHostDecidesWhichTargetsAreOn) {
  add_golden("tauri-v2", "board");
  auto shown = testkit::run_portlark({"show", "board"}, env);
  EXPECT_NE(shown.out.find("Target linux-appimage: Linux AppImage and .deb  "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Target macos-app: macOS app, off (needs a Mac)  "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Target windows-installer: Windows installer, off (needs a Windows machine)  "),
            std::string::npos)
      << shown.out;

  auto refused = testkit::run_portlark({"build", "board", "--target", "macos-app"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("macOS app needs a Mac; it stays off on this Linux machine."), std::string::npos)
      << refused.err << refused.out;
}

TEST_F(StackBuild, MakefileProjectBuildsWithRealMake) {
  const fs::path app = dir / "maker";
  testkit::write_file(app / "Makefile", "build:\n\tmkdir -p build\n\tprintf 'hello\\n' > build/hello.txt\n");
  auto added = testkit::run_portlark({"add", app.string()}, env);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("target custom: Custom build"), std::string::npos) << added.out;

  std::string out;
  pl::json::Value outcome = build("maker", "custom", out);
  EXPECT_NE(out.find("info $ make build\n"), std::string::npos) << out;
  EXPECT_EQ(*outcome.find("ok"), pl::json::Value(true)) << out;
  EXPECT_EQ(testkit::read_file(app / "build/hello.txt"), "hello\n");
}

// A Makefile recipe line that is only a comment: detect and add answer with
// the rest of the project, and real make runs the goal as written.
TEST_F(StackBuild, RecipeLinesThatAreCommentsAreReadAndRun) {
  const fs::path bare = dir / "bare";
  testkit::write_file(bare / "Makefile", "x:\n\t#cargo install cargo-watch\n\tcargo watch\n");
  auto shown = testkit::run_portlark({"detect", bare.string()}, env);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err.find("internal error"), std::string::npos) << shown.err;
  EXPECT_NE(shown.out.find("Note: No build command was found here."), std::string::npos) << shown.out;

  const std::string added = add_golden("makefile-comment-recipe", "lark-term");
  EXPECT_NE(added.find("Added lark-term (id lark-term)"), std::string::npos) << added;
  EXPECT_NE(added.find("target macos-app: macOS app (make app-universal)"), std::string::npos) << added;
  EXPECT_NE(added.find("target cli: lark-term (command line)"), std::string::npos) << added;

  const fs::path app = dir / "maker2";
  testkit::write_file(app / "Makefile", "build:\n\t# the folder first\n\tmkdir -p build\n\t@#quiet\n"
                                        "\tprintf 'hello\\n' > build/hello.txt\n");
  ASSERT_EQ(testkit::run_portlark({"add", app.string()}, env).status, 0);
  std::string out;
  pl::json::Value outcome = build("maker2", "custom", out);
  EXPECT_EQ(*outcome.find("ok"), pl::json::Value(true)) << out;
  EXPECT_EQ(testkit::read_file(app / "build/hello.txt"), "hello\n");
}

}  // namespace
