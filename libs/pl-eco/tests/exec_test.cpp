// Agent program runs: what a run hands back and the sentences of the failures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_connector.hpp"
#include "pl/base/error.hpp"
#include "pl/eco/agents/exec.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::agents::exec_within;
using std::chrono::milliseconds;

class ExecWithin : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("PORTLARK_NO_SHELL_PATH", "1", 1); }
  testkit::TempDir t;
  pl::Checked<pl::agents::ProgramOutput> sh(const std::string& script, milliseconds limit = milliseconds(60'000)) {
    return exec_within(limit, "sh", {"-c", script}, t.path());
  }
};

TEST_F(ExecWithin, OutputCodeAndFolder) {
  struct Case {
    std::string script, json;
  };
  const Case cases[] = {
      {R"(printf "a\nb"; exit 3)", R"({"stdout":"a\nb\n","stderr":"","code":3})"},
      {R"(echo out; echo err >&2; pwd)", R"({"stdout":"out\n)" + t.str() + R"(\n","stderr":"err\n","code":0})"},
      {"echo before; kill -9 $$", R"({"stdout":"before\n","stderr":"","code":null})"},
      {"cat; echo read-nothing", R"({"stdout":"read-nothing\n","stderr":"","code":0})"},
      {"printf '\\033[31mred\\033[0m\\n'", R"({"stdout":"red\n","stderr":"","code":0})"},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(pl::json::to_compact(*r), c.json) << c.script;
  }
}

TEST_F(ExecWithin, LongLinesArriveCut) {
  auto r = sh("head -c 102400 /dev/zero | tr '\\0' x");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout, std::string(65536, 'x') + " ... [line cut at 64 KB]\n");
}

TEST_F(ExecWithin, Failures) {
  EXPECT_EQ(eco_test::sentence(sh("echo started; sleep 30", milliseconds(300))),
            "sh -c 'echo started; sleep 30' took too long to answer.");
  EXPECT_EQ(eco_test::sentence(exec_within(milliseconds(5000), "sh", {"-c", "true"}, t / "gone")),
            "folder not found: " + (t / "gone").string());
  EXPECT_EQ(eco_test::sentence(exec_within(milliseconds(5000), "no-such-agent-program", {}, t.path())),
            pl::not_installed("no-such-agent-program").display());
}

}  // namespace
