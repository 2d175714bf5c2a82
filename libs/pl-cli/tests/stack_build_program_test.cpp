// Detected projects added with portlark and built for real through pl-probe,
// as an outsider runs them: the CMake recogniser and a Makefile-only project.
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
};

TEST_F(StackBuild, CMakeProjectBuildsItsProgram) {
  const fs::path app = dir / "hello";
  fs::copy(fs::path(testkit::programs::source_dir) / "libs/pl-detect/tests/golden/cmake-hello", app,
           fs::copy_options::recursive);
  auto added = testkit::run_portlark({"add", app.string()}, env);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("Added hello (id hello)"), std::string::npos) << added.out;

  std::string out;
  pl::json::Value outcome = build("hello", "cmake", out);
  EXPECT_EQ(*outcome.find("ok"), pl::json::Value(true)) << out;
  const pl::json::Value* artifacts = outcome.find("artifacts");
  ASSERT_TRUE(artifacts && artifacts->as_array() && artifacts->as_array()->size() == 1) << out;
  const std::string path = *artifacts->as_array()->front().find("path")->as_string();
  EXPECT_TRUE(path.ends_with("build/hello")) << path;
  EXPECT_EQ(testkit::run_program(path, {}).out, "hello\n");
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

}  // namespace
