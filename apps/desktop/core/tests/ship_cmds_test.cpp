// The Ship screen's commands in process: the steps' labels, the scenario as
// the window reads it, a Ship run started on the stable channel, and the
// readiness lines' keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_host.hpp"
#include "pl/desktop/cmd_flow.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;
using pl::json::Value;
using S = pl::release::ScenarioStep;

// Runs the commands inside the test process: s.call() and direct use of ctx work on one store. ctx
// refers into the app that s owns and folder lies in its directory, so s must stay the first
// member. p is the test's own copy, and changing it does not touch the store until it is saved.
struct ShipRun : ::testing::Test {
  Started s;
  pl::Context& ctx = *s.app->core().ctx();
  fs::path folder = s.dir / "demo";
  pl::model::Product p;

  // Gives the product one target, "mac", and one destination at index 0, which the label cases
  // count on. The VERSION file and the record both say 1.0.0, so a run without a version finds the
  // same number in either place.
  void SetUp() override {
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.added = "2024-01-01T00:00:00Z";
    p.version = "1.0.0";
    p.targets.push_back({});
    p.targets.back().id = "mac";
    p.targets.back().name = "Demo for Mac";
    p.destinations.push_back({"this-mac", "This folder", {}, "", {}});
    fs::create_directories(folder);
    testkit::write_file(folder / "VERSION", "1.0.0\n");
    ASSERT_TRUE(ctx.store.save_product(p));
  }
};

TEST_F(ShipRun, EachStepHasTheWindowsLabel) {
  struct Case {
    S step;
    std::string label;
  };
  // The cases cover lookups that hit and miss. "mac" is a target and shows its name, while "web"
  // is none and shows its id. Publish{0} finds the only destination; Publish{1} is past the end
  // and must still get a label. Formats are put in capitals, and feeds only get a capital first
  // letter, so "Squirrel" stays as it is.
  for (const Case& c : {
           Case{S::Build{"mac"}, "Build Demo for Mac"},
           Case{S::Build{"web"}, "Build web"},
           Case{S::Package{"dmg"}, "Package as DMG"},
           Case{S::Package{"app-zip"}, "Package as APP-ZIP"},
           Case{S::Sign{}, "Sign"},
           Case{S::Notarize{}, "Notarize with Apple"},
           Case{S::CiFiles{}, "Get the files from other systems"},
           Case{S::Changelog{}, "Write the changelog"},
           Case{S::Feed{"tauri"}, "Write the Tauri feed"},
           Case{S::Feed{"sparkle"}, "Write the Sparkle feed"},
           Case{S::Feed{"electron"}, "Write the Electron feed"},
           Case{S::Feed{"Squirrel"}, "Write the Squirrel feed"},
           Case{S::Publish{0}, "Publish to This folder"},
           Case{S::Publish{1}, "Publish to a destination that is gone"},
           Case{S::Check{"https://example.com/"}, "Check https://example.com/"},
       })
    EXPECT_EQ(pl::desktop::cmd_flow::step_label(p, c.step), c.label);
  // A prerelease on a stable destination goes out as a beta or an alpha: the step says so.
  for (const auto& [version, label] : {std::pair{"1.0.1-beta.1", "Publish to This folder, as a beta"},
                                       std::pair{"1.0.1-alpha.2", "Publish to This folder, as an alpha"}}) {
    // The label is worked out from the product passed in, so setting the version on p is enough
    // and nothing is saved. With 1.0.0 above, the same step had no ending.
    p.version = version;
    EXPECT_EQ(pl::desktop::cmd_flow::step_label(p, S::Publish{0}), label);
  }
}

TEST_F(ShipRun, TheScenarioAsTheWindowReadsIt) {
  // No scenario has been saved yet, so this is the default one, named after the product.
  auto fresh = s.call("get_scenario", R"({"productId":"demo"})");
  ASSERT_TRUE(fresh.ok) << text_of(fresh);
  EXPECT_EQ(*fresh.value.find("name")->as_string(), "Ship Demo");
  // The window pairs labels with steps by position, so the two lists must be equally long.
  EXPECT_EQ(fresh.value.find("labels")->as_array()->size(), fresh.value.find("steps")->as_array()->size());

  // Written straight to the document's path, so the unknown step gets in without passing
  // save_scenario. The first step is valid: one unknown step is enough to fail the whole answer,
  // and the error names it.
  testkit::write_file(ctx.store.doc_path("demo", "scenario"),
                      R"({"name":"Mine","steps":[{"step":"package","format":"dmg"},{"step":"launch"}]})");
  auto unknown = s.call("get_scenario", R"({"productId":"demo"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(text_of(unknown).find("launch"), std::string::npos) << text_of(unknown);
  EXPECT_EQ(text_of(s.call("get_scenario", R"({"productId":"nope"})")), "not found: product nope");
}

TEST_F(ShipRun, ARunStartsOnTheStableChannelWhenNoneIsGiven) {
  testkit::GitRepo repo(folder);
  repo.commit("feat: first");
  // A single changelog step keeps the run to the git repository made above, with no build or
  // publish.
  ASSERT_TRUE(pl::release::save_scenario(ctx.store, "demo", {"Notes", {S::Changelog{}}}));
  // The version is only blanks and counts as not given, so the release below is saved as 1.0.0. No
  // channel is sent at all.
  auto started = s.call("run_scenario", R"({"productId":"demo","version":"  "})");
  ASSERT_TRUE(started.ok) << text_of(started);
  auto job = pl::json::from_value<pl::jobs::JobRecord>(started.value);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->kind, pl::jobs::JobKind::release);
  // The command answers with the job's record while the work may still be going on. The history
  // can be read only after this wait.
  auto done = ctx.jobs->wait(job->id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, pl::jobs::JobState::succeeded) << done->error.value_or("");
  auto saved = pl::release::history::releases(ctx.store, "demo");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].version, "1.0.0");
  EXPECT_EQ(saved[0].channel, pl::model::Channel::stable);
}

TEST_F(ShipRun, ReadinessLinesWriteTheActionAndOnlyAGivenSuggestion) {
  auto report = s.call("readiness", R"({"productId":"demo"})");
  ASSERT_TRUE(report.ok) << text_of(report);
  ASSERT_FALSE(report.value.as_array()->empty());
  for (const Value& line : *report.value.as_array()) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : *line.as_object()) keys.push_back(k);
    // Cuts off keys after the fifth, such as suggested. A line with fewer than five is filled up
    // with empty strings and fails the comparison, so action must be present on every line.
    keys.resize(5);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "state", "detail", "action"}));
    const Value* suggested = line.find("suggested");
    // suggested is either left out or an object; a null fails, because as_object() then gives no
    // object.
    EXPECT_TRUE(suggested == nullptr || suggested->as_object() != nullptr) << pl::json::to_compact(line);
  }
  EXPECT_EQ(text_of(s.call("readiness", R"({"productId":"nope"})")), "not found: product nope");
}

}  // namespace
