// The Ship run's check before it, as another process sees the window's
// command: every problem once on a line of its own, nothing started, and the
// CI state of the current commit read with a real git and a fake gh.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver.hpp"
#include "pl/library/context.hpp"
#include "pl/release/scenario.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using S = pl::release::ScenarioStep;

struct ShipRunProbe : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir / "home"};
  fs::path store = dir / "store";
  fs::path folder = dir / "demo";

  void SetUp() override {
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.added = "2024-01-01T00:00:00Z";
    p.version = "1.2.0";
    fs::create_directories(folder);
    testkit::write_file(folder / "VERSION", "1.2.0\n");
    auto ctx = pl::Context::open_for_tests(store);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  void steps(std::vector<S> list) {
    auto ctx = pl::Context::open_for_tests(store);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(pl::release::save_scenario(ctx->store, "demo", {"Ship Demo", std::move(list)}));
  }
  testkit::RunResult call(const std::string& cmd, const std::string& args) const {
    auto env = bin.env();
    env["PORTLARK_HOME"] = store.string();
    env["PORTLARK_SECRETS"] = "memory";
    return desktoptest::run_driver({"call", cmd, args}, env);
  }
  size_t jobs() const {
    auto ctx = pl::Context::open_for_tests(store);
    return ctx ? ctx->jobs->list(std::nullopt, 10).size() : 99;
  }
};

constexpr std::string_view kHead = "Ship Demo cannot start yet, and nothing was changed. It needs:\n";

TEST_F(ShipRunProbe, AGoneDestinationIsSaidOnceAndNothingStarts) {
  steps({S::Publish{0}, S::Publish{0}});
  auto r = call("run_scenario", R"({"productId":"demo","version":null,"channel":null})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kHead) +
                       "Destination 0 of Demo is gone: remove the Publish step or add the destination.\n");
  EXPECT_EQ(jobs(), 0u);

  steps({S::Package{"dmg"}, S::Publish{9}, S::Feed{"tauri"}});
  auto view = call("get_scenario", R"({"productId":"demo"})");
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_NE(view.out.find(R"("labels":["Package as DMG","Publish to a destination that is gone","Write the Tauri feed"])"),
            std::string::npos)
      << view.out;
}

TEST_F(ShipRunProbe, CiThatFailedForThisCommitHasNotFinished) {
  testkit::GitRepo repo(folder);
  const std::string commit = repo.commit("feat: first");
  repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
  bin.add("gh", R"(echo '[{"databaseId":7,"status":"completed","conclusion":"failure","url":"u","headSha":")" + commit +
                    R"("}]')");
  steps({S::CiFiles{}});
  // " v1.2.0 " is the product's version 1.2.0, so CI is asked.
  auto r = call("run_scenario", R"({"productId":"demo","version":" v1.2.0 "})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kHead) + "Files from other systems: CI has not finished for " + commit.substr(0, 7) +
                       " yet.\n");
  ASSERT_EQ(bin.calls("gh").size(), 1u);
  EXPECT_EQ(bin.calls("gh")[0].at(3), "o/r");
  EXPECT_EQ(jobs(), 0u);
}

}  // namespace
