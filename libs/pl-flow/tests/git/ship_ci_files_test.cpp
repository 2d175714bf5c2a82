// The Files from CI step through pl-probe: a collection recorded for the
// folder's current commit is reused; one of another commit makes the step
// start a CI files job of its own, whose failure ends the run.
#include <gtest/gtest.h>

#include <algorithm>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;

struct ShipCiFiles : ::testing::Test {
  testkit::TempDir t;
  fs::path home = t / "store";
  fs::path root = t / "atlas";
  testkit::FakeBin bin{t / "home"};
  std::string head;

  void SetUp() override {
    fs::create_directories(root);
    {
      auto ctx = pl::Context::open_for_tests(home);
      ASSERT_TRUE(ctx);
      pl::model::Product p;
      p.id = "atlas";
      p.name = "Atlas";
      p.root = root;
      p.added = "2026-01-01T00:00:00Z";
      p.version = "1.3.0";
      ASSERT_TRUE(ctx->store.save_product(p));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q"}, {"add", "-A"}, {"commit", "-q", "--allow-empty", "-m", "one"}}) {
      std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.com"};
      all.insert(all.end(), args.begin(), args.end());
      ASSERT_EQ(testkit::run_program("git", all, {}, std::nullopt, root).status, 0);
    }
    head = testkit::run_program("git", {"rev-parse", "HEAD"}, {}, std::nullopt, root).out.substr(0, 40);
    testkit::write_file(root / "dist/ci.zip", "zip");
    bin.add("gh", "exit 1");
  }
  testkit::RunResult probe(const std::vector<std::string>& args) {
    auto env = bin.env();
    env["PORTLARK_HOME"] = home.string();
    env["PORTLARK_SECRETS"] = "memory";
    env["PORTLARK_GH"] = (bin.bin_dir() / "gh").string();
    return testkit::run_probe(args, env);
  }
  void record_ci(const std::string& commit) {
    const auto files = json::Value(json::Array{json::Value::object(
        {{"path", (root / "dist//ci.zip").string()}, {"kind", "zip"}, {"platform", "web"}, {"size", json::Value(uint64_t{3})}})});
    auto r = probe({"jobs", "record-ci", "atlas", "1.3.0", commit, json::to_compact(files)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  testkit::RunResult ship() {
    return probe({"ship", "run", "atlas", R"({"name":"Ship","steps":[{"step":"ci_files"}]})", "1.3.0"});
  }
};

TEST_F(ShipCiFiles, TheCollectionOfThisCommitIsReused) {
  record_ci(head);
  auto r = ship();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  EXPECT_NE(std::ranges::find(lines, "info\tUsing the files already taken from CI for this commit."), lines.end())
      << r.out;
  EXPECT_NE(std::ranges::find(lines, "state succeeded"), lines.end()) << r.out;
  auto ctx = pl::Context::open_for_tests(home);
  const auto saved = pl::release::history::releases(ctx->store, "atlas");
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].artifacts.size(), 1u);
  EXPECT_EQ(saved[0].artifacts[0].path, root / "dist/ci.zip");
}

TEST_F(ShipCiFiles, AnotherCommitsCollectionStartsANewOne) {
  record_ci(std::string(40, 'a'));
  auto r = ship();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  EXPECT_EQ(std::ranges::find(lines, "info\tUsing the files already taken from CI for this commit."), lines.end());
  EXPECT_NE(std::ranges::find_if(lines, [](const std::string& l) { return l.find(" (job ") != std::string::npos; }),
            lines.end())
      << r.out;
  EXPECT_NE(std::ranges::find(lines, "state failed"), lines.end()) << r.out;
  EXPECT_NE(r.out.find("\"failed_step\":\"files from CI\""), std::string::npos) << r.out;
}

}  // namespace
