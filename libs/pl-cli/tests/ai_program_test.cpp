// `portlark ai explain` end to end on jobs made by pl-probe in a store of the test's own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

using testkit::run_portlark;
using testkit::run_probe;

constexpr std::string_view kWithoutAi = "(Written by Portlark from the diagnostics, without AI.)\n";

struct Store {
  testkit::TempDir dir;
  testkit::Env env() const {
    return {{"PORTLARK_HOME", (dir / "store").string()}, {"PORTLARK_SECRETS", "memory"}, {"HOME", dir.str()}};
  }
  // Runs a demo job to its end; its id.
  std::string demo(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"jobs", "run-demo"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = run_probe(all, env());
    EXPECT_EQ(r.status, 0) << r.err;
    auto record = pl::json::parse_value(testkit::lines(r.out).at(0));
    return *record->find("id")->as_string();
  }
};

TEST(AiExplain, FailedJobWithAiOff) {
  Store s;
  const std::string id = s.demo({"fail", "Build failed", "--kind", "build", "--data",
                                 R"({"diagnostics":[{"title":"E1"}],"task":"# Fix it"})"});
  auto r = run_portlark({"ai", "explain", id}, s.env());
  ASSERT_EQ(r.status, 0) << r.err;
  // The command line has no AI settings of its own: it says where AI is turned
  // on, the window, and whether that is beside it.
  const std::string where =
      testkit::app_beside_portlark()
          ? "AI is turned on in the Portlark window (portlark-desktop): Settings, AI."
          : "AI is turned on in the Portlark window (portlark-desktop), Settings, AI; it is not installed beside this "
            "portlark (./run does not build it), and the README's section \"The window\" says how to build it.";
  EXPECT_EQ(r.out, std::string("The build failed with 1 error:\n\n1. **E1**.\n\n"
                               "Fix the first one first: later errors often follow from it.\n\n"
                               "AI is off, so Portlark wrote this by its own rules. ") +
                       where + "\n\n" + std::string(kWithoutAi) + "\nAgent task:\n\n# Fix it\n");
  EXPECT_EQ(r.err, "");
}

// A failed publish is called one, and the log's own command is named.
TEST(AiExplain, AFailedPublishIsAPublishFailure) {
  Store s;
  const std::string id = s.demo({"fail", "Upload refused", "--kind", "publish"});
  auto r = run_portlark({"ai", "explain", id}, s.env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("The publish failed, and Portlark did not recognise the error.")) << r.out;
  EXPECT_EQ(r.out.find("The build failed"), std::string::npos) << r.out;
}

TEST(AiExplain, FailingProviderStillEndsWithZero) {
  Store s;
  const std::string id = s.demo({"fail", "Build failed", "--kind", "build", "--data", R"({"diagnostics":[{"title":"E1"}]})"});
  // Anthropic without a saved key fails at once; the rules answer instead.
  testkit::write_file(s.dir / "store" / "ai.json", R"({"provider":"anthropic"})");
  auto r = run_portlark({"ai", "explain", id}, s.env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("The build failed with 1 error:")) << r.out;
  EXPECT_TRUE(r.out.ends_with("later errors often follow from it.\n\n" + std::string(kWithoutAi))) << r.out;

  // Settings that cannot be read count as AI off.
  testkit::write_file(s.dir / "store" / "ai.json", "{not json");
  r = run_portlark({"ai", "explain", id}, s.env());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(AiExplain, JobsThatDidNotFailAndUnknownIds) {
  Store s;
  const std::string ok = s.demo({"ok", "Done"});
  auto r = run_portlark({"ai", "explain", ok}, s.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "This job did not fail: it finished successfully, so there is nothing to fix. Do not change the "
                   "project because of it.\n\n" + std::string(kWithoutAi));

  r = run_portlark({"ai", "explain", "j_nope"}, s.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "not found: job j_nope (portlark jobs lists them)\n");
}

}  // namespace
