// The small rules of the Ship run: labels, the order of announcements, which
// files a run hands on, the signing wording and the outcome of a child job.
#include <gtest/gtest.h>

#include "pl/flow/scenario.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = pl::flow::scenario;
using S = pl::release::ScenarioStep;
using pl::json::Value;

// Turns steps into their labels, so an expected order can be written as plain strings and a
// failure prints readably.
std::vector<std::string> labels(const std::vector<S>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(sc::step_label(s));
  return out;
}

// Sets path and kind and leaves the other fields at their defaults, as the tests that use it
// select files by these two.
pl::model::Artifact file(std::string path, std::string kind) {
  pl::model::Artifact a;
  a.path = std::move(path);
  a.kind = std::move(kind);
  return a;
}

// A label is the kind of step followed by its argument, if it has one. Publish shows its position
// as given: 12 is printed without looking up a destination.
TEST(StepLabel, EveryKind) {
  const std::vector<std::pair<S, std::string>> cases = {
      {S::Build{"site"}, "build site"},         {S::Package{"dmg"}, "package dmg"},
      {S::Sign{}, "sign"},                      {S::Notarize{}, "notarize"},
      {S::CiFiles{}, "files from CI"},          {S::Changelog{}, "changelog"},
      {S::Feed{"sparkle"}, "feed sparkle"},     {S::Feed{"tauri"}, "feed tauri"},
      {S::Publish{12}, "publish 12"},
      {S::Check{"https://x.example/"}, "check https://x.example/"},
  };
  for (const auto& [step, label] : cases) EXPECT_EQ(sc::step_label(step), label);
}

TEST(AnnounceLast, AnnouncementsFollowTheLastOrdinaryPublish) {
  pl::model::Product p;
  // Positions 0 and 2 are announcements, position 1 is an ordinary destination. Publish steps
  // refer to them by these numbers.
  p.destinations = {{"announce", "A1", {}, "", {}}, {"github-releases", "G", {}, "", {}},
                    {"announce", "A2", {}, "", {}}};
  const S check = S::Check{"https://x.example/"};
  struct Case {
    std::vector<S> given;
    std::vector<std::string> order;
  };
  // Traced for the first case: publish 1 is the last ordinary publish, so 0 moves back behind it
  // and 2 moves forward to follow 0, which puts the check last. Announcements keep their order
  // among themselves.
  const std::vector<Case> cases = {
      {{S::Publish{0}, S::Publish{1}, check, S::Publish{2}}, {"publish 1", "publish 0", "publish 2", "check https://x.example/"}},
      // Only announcements, or none at all: the order stays.
      {{S::Publish{2}, check, S::Publish{0}}, {"publish 2", "check https://x.example/", "publish 0"}},
      {{check, S::Changelog{}}, {"check https://x.example/", "changelog"}},
      // A position outside the list is an ordinary publish.
      {{S::Publish{0}, S::Publish{7}, S::Changelog{}}, {"publish 7", "publish 0", "changelog"}},
  };
  for (const auto& c : cases) {
    auto out = sc::announce_last(p, {"Ship", c.given});
    EXPECT_EQ(out.name, "Ship");
    EXPECT_EQ(labels(out.steps), c.order);
  }
  EXPECT_TRUE(sc::is_announce(p.destinations, S::Publish{2}));
  EXPECT_FALSE(sc::is_announce(p.destinations, S::Publish{1}));
  // Position 3 is one past the end of the list; the answer is no, without an access out of range.
  EXPECT_FALSE(sc::is_announce(p.destinations, S::Publish{3}));
  // The kind of the step counts, not its text: a check of something called "announce" is no
  // announcement.
  EXPECT_FALSE(sc::is_announce(p.destinations, S::Check{"announce"}));
}

// later_native looks forward from the given position and stops at the next Notarize step or the
// end. It answers whether another package of a macOS format comes in between.
TEST(LaterNative, AnotherMacPackageBeforeTheNextNotarize) {
  struct Case {
    std::vector<S> steps;
    size_t position;
    bool later;
  };
  // A zip behind the Notarize step does not count, nor does a deb, which is no macOS format. A
  // Build step in between does not end the search, and no Notarize step is needed for a yes. The
  // last case starts at 1, so the dmg before it is not seen.
  const std::vector<Case> cases = {
      {{S::Package{"dmg"}, S::Package{"zip"}, S::Notarize{}}, 0, true},
      {{S::Package{"dmg"}, S::Notarize{}, S::Package{"zip"}}, 0, false},
      {{S::Package{"zip"}, S::Package{"deb"}, S::Notarize{}}, 0, false},
      {{S::Package{"dmg"}, S::Build{"x"}, S::Package{"pkg"}}, 0, true},
      {{S::Package{"dmg"}}, 0, false},
      {{S::Package{"dmg"}, S::Package{"pkg"}, S::Notarize{}}, 1, false},
  };
  for (const auto& c : cases) {
    sc::Run run;
    run.steps = c.steps;
    EXPECT_EQ(run.later_native(c.position), c.later) << labels(c.steps).front() << " at " << c.position;
  }
}

// Once something is packaged, publish_files picks from the run's files those that were packaged,
// plus feeds and the bill of materials, in the order of the run's files.
TEST(PublishFiles, PackageFilesWithFeedsAndBillOfMaterials) {
  sc::Run run;
  run.files = {file("out/a.txt", "file"), file("dist/A.dmg", "dmg"), file("dist/appcast.xml", "feed"),
               file("dist/sbom.json", "sbom"), file("dist/A.zip", "zip")};
  EXPECT_EQ(run.publish_files(), run.files);  // nothing packaged: everything
  // A.zip is in both lists and stays. A.dmg was not packaged and is dropped, as is a.txt.
  // Other.dmg was packaged but is not among the run's files, so it is not added.
  run.packaged = {file("dist/A.zip", "zip"), file("dist/Other.dmg", "dmg")};
  std::vector<std::string> paths;
  for (const auto& a : run.publish_files()) paths.push_back(a.path.string());
  EXPECT_EQ(paths, (std::vector<std::string>{"dist/appcast.xml", "dist/sbom.json", "dist/A.zip"}));
}

// Old.app is a real folder, Gone.app does not exist and Plain.app is a file. An app counts when
// its path is a folder, since a macOS bundle is one.
TEST(NewestApp, TheLastAppStillOnDisk) {
  testkit::TempDir dir;
  fs::create_directories(dir / "Old.app");
  testkit::write_file(dir / "Plain.app", "not a folder");
  sc::Run run;
  EXPECT_EQ(run.newest_app(), std::nullopt);
  run.files = {file((dir / "Old.app").string(), "app"), file((dir / "Gone.app").string(), "app"),
               file((dir / "Plain.app").string(), "app"), file((dir / "x.zip").string(), "zip")};
  // The zip is of another kind, and the two later apps fail the folder test, so the answer falls
  // back to the first entry. With no files at all there is no app, as checked above.
  EXPECT_EQ(run.newest_app(), dir / "Old.app");
}

TEST(SigningWhere, ThreeWordings) {
  using pl::approvals::Requester;
  EXPECT_EQ(sc::signing_where(Requester::app, "atlas", "--identity NAME"), "in Settings, Signing");
  EXPECT_EQ(sc::signing_where(Requester::app, "atlas", ""), "in Settings, Signing");
  EXPECT_EQ(sc::signing_where(Requester::cli, "atlas", "--identity NAME"), "portlark signing atlas --identity NAME");
  // Without the window on this machine an agent is told the person's command.
  EXPECT_EQ(sc::signing_where(Requester::mcp, "atlas", "--identity NAME"),
            "the person runs portlark signing atlas --identity NAME");
  // This switch holds for the whole process, so it is set back at the end; otherwise later tests
  // in this program would get the other wording. A failed EXPECT does not return, so the reset is
  // still reached.
  pl::model::use_app_here(true);
  EXPECT_EQ(sc::signing_where(Requester::mcp, "atlas", "--identity NAME"), "in the Portlark app (Settings, Signing)");
  pl::model::use_app_here(false);
}

// Builds an ended job with a fixed id, so the expected JSON can be written out in full.
pl::jobs::JobRecord child(pl::jobs::JobState state, std::optional<std::string> error, Value data) {
  pl::jobs::JobRecord r;
  r.id = "1700000000-0000000a";
  r.state = state;
  r.error = std::move(error);
  r.data = std::move(data);
  return r;
}

// child_ok passes a succeeded record through unchanged. Any other state here becomes an error
// whose data is the child's own data with child_job added, so the parent run can name the job that
// failed.
TEST(ChildOk, FailuresCarryTheChildsDataAndId) {
  using pl::jobs::JobState;
  auto ok = sc::child_ok(child(JobState::succeeded, std::nullopt, nullptr));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, "1700000000-0000000a");
  struct Case {
    JobState state;
    std::optional<std::string> error;
    Value data;
    std::string sentence, data_text;
  };
  // Without an error text the state decides the sentence: "stopped" for cancelled, "failed; see
  // the log" for failed. A text of its own wins in both states. Data that is no object, such as
  // null or 3, is replaced, while an object keeps its target entry next to child_job.
  const std::vector<Case> cases = {
      {JobState::cancelled, std::nullopt, nullptr, "stopped", R"({"child_job":"1700000000-0000000a"})"},
      {JobState::failed, std::nullopt, Value(3), "failed; see the log", R"({"child_job":"1700000000-0000000a"})"},
      {JobState::failed, "Build failed", Value::object({{"target", "mac"}}), "Build failed",
       R"({"child_job":"1700000000-0000000a","target":"mac"})"},
      {JobState::cancelled, "cut", nullptr, "cut", R"({"child_job":"1700000000-0000000a"})"},
  };
  for (const auto& c : cases) {
    auto r = sc::child_ok(child(c.state, c.error, c.data));
    ASSERT_FALSE(r);
    const auto* with = r.error().get_if<pl::error::WithData>();
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(with->message, c.sentence);
    // Keys are sorted before comparing, so the test does not depend on the order in which they
    // were added.
    EXPECT_EQ(pl::json::to_compact(pl::json::sorted_deep(*with->data)), c.data_text);
  }
}

// notarize_stage adds a stage entry to an error and keeps its sentence. A plain error gains a data
// object for it.
TEST(NotarizeStage, MarksTheFailure) {
  auto plain = sc::notarize_stage(pl::msg("no"));
  ASSERT_TRUE(plain.get_if<pl::error::WithData>());
  EXPECT_EQ(plain.display(), "no");
  EXPECT_EQ(pl::json::to_compact(*plain.get_if<pl::error::WithData>()->data), R"({"stage":"notarize"})");

  // Data that is already there is extended and not replaced: child_job survives beside stage.
  auto with = sc::notarize_stage(pl::with_data("bad", Value::object({{"child_job", "j"}})));
  EXPECT_EQ(with.display(), "bad");
  EXPECT_EQ(pl::json::to_compact(pl::json::sorted_deep(*with.get_if<pl::error::WithData>()->data)),
            R"({"child_job":"j","stage":"notarize"})");

  // Data that is no object is left as it is.
  auto odd = sc::notarize_stage(pl::with_data("odd", Value(1)));
  EXPECT_EQ(pl::json::to_compact(*odd.get_if<pl::error::WithData>()->data), "1");
}

}  // namespace
