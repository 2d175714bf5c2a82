// The version variable of a Go main package and the -ldflags that set it.
#include <gtest/gtest.h>

#include "pl/detect/stacks/go_version.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace go = pl::detect::stacks::go;
using pl::model::CommandSpec;
using Names = std::vector<std::string>;

TEST(GoVersion, TheVariablesTheLinkerCanSet) {
  const std::pair<std::string, Names> cases[] = {
      {"package main\nvar version = \"dev\"\n", {"version"}},
      {"package main\nvar Version string\n", {"Version"}},
      {"package main\nvar version string = `dev`\n", {"version"}},
      {"package main\nvar (\n\tversion = \"dev\" // set at build\n\tcommit  = \"none\"\n)\n", {"version"}},
      {"package main\nvar (\n\tcommit, version string\n\tVersion = \"x\"; other = 1\n)\n", {"version", "Version"}},
      {"package main\nvar name, version = \"tool\", \"dev\"\n", {"version"}},
      // Not a string the linker can replace, or not at package level.
      {"package main\nvar version = 3\n", {}},
      {"package main\nvar version = buildVersion()\n", {}},
      {"package main\nvar version = \"v\" + suffix\n", {}},
      {"package main\nvar version int\n", {}},
      {"package main\nconst version = \"dev\"\n", {}},
      {"package main\nfunc main() {\n\tvar version = \"dev\"\n\t_ = version\n}\n", {}},
      {"package main\n// var version = \"dev\"\n/* var Version string */\n", {}},
      {"package main\nvar s = \"var version = \\\"dev\\\"\"\n", {}},
      {"package main\nvar versions = \"dev\"\n", {}},
  };
  for (const auto& [source, names] : cases) EXPECT_EQ(go::version_variables(source), names) << source;
}

struct Tool : ::testing::Test {
  testkit::TempDir dir;
  void SetUp() override {
    testkit::write_file(dir / "main.go", "package main\n\nvar version = \"dev\"\n\nfunc main() { println(version) }\n");
    testkit::write_file(dir / "cmd/b/main.go", "package main\n\nvar Version string\n");
    testkit::write_file(dir / "cmd/c/main.go", "package main\n\nfunc main() {}\n");
    testkit::write_file(dir / "lib/lib.go", "package lib\n\nvar version = \"dev\"\n");
    testkit::write_file(dir / "tests/main_test.go", "package main\n\nvar version = \"dev\"\n");
  }
  std::vector<std::string> stamped(std::vector<std::string> args) {
    CommandSpec cmd("go", std::move(args));
    go::stamp_version(cmd, dir.path(), "1.2.0");
    return cmd.args;
  }
};

TEST_F(Tool, TheBuildGetsTheVersionThroughLdflags) {
  using Args = std::vector<std::string>;
  const std::pair<Args, Args> cases[] = {
      {{"build", "-trimpath", "-o", "build/tool", "."},
       {"build", "-ldflags", "-X main.version=1.2.0", "-trimpath", "-o", "build/tool", "."}},
      {{"build"}, {"build", "-ldflags", "-X main.version=1.2.0"}},
      // Merged with the person's own flags, in either form.
      {{"build", "-ldflags", "-s -w", "."}, {"build", "-ldflags", "-s -w -X main.version=1.2.0", "."}},
      {{"build", "-ldflags=-s -w -X main.commit=abc", "."},
       {"build", "-ldflags=-s -w -X main.commit=abc -X main.version=1.2.0", "."}},
      // A version the person sets is left as it is.
      {{"build", "-ldflags", "-X main.version=9.9.9", "."}, {"build", "-ldflags", "-X main.version=9.9.9", "."}},
      // Each main package below cmd/ that declares one; the name it uses.
      {{"build", "-o", "build/", "./cmd/..."}, {"build", "-ldflags", "-X main.Version=1.2.0", "-o", "build/", "./cmd/..."}},
      {{"build", "-o", "build/c", "./cmd/c"}, {"build", "-o", "build/c", "./cmd/c"}},
      // A library, a test file, an import path and other go commands stay as they are.
      {{"build", "./lib"}, {"build", "./lib"}},
      {{"build", "./tests"}, {"build", "./tests"}},
      {{"build", "example.com/tool"}, {"build", "example.com/tool"}},
      {{"vet", "."}, {"vet", "."}},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(stamped(given), want) << CommandSpec("go", given).display();
}

TEST_F(Tool, OnlyAPlainVersionIsHandedToTheLinker) {
  CommandSpec cmd("go", {"build", "."});
  EXPECT_FALSE(go::stamp_version(cmd, dir.path(), "1.2.0 -X main.x=y"));
  EXPECT_FALSE(go::stamp_version(cmd, dir.path(), ""));
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"build", "."}));
  CommandSpec other("goreleaser", {"build", "."});
  EXPECT_FALSE(go::stamp_version(other, dir.path(), "1.2.0"));
  EXPECT_TRUE(go::stamp_version(cmd, dir.path(), "1.2.0-beta.1"));
}

}  // namespace
