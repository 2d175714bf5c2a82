// Choosing the targets of a build and the build answers.
#include <gtest/gtest.h>

#include "pl/cli/answers.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/json/json.hpp"

namespace {

using pl::json::Value;

pl::model::Target target(std::string id, std::string name, bool enabled = true) {
  pl::model::Target t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.enabled = enabled;
  return t;
}

// The id and the name differ in case, so the expected texts below show which of the two is
// printed: sentences say Demo, while suggested commands say demo.
pl::model::Product demo(std::vector<pl::model::Target> targets) {
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.targets = std::move(targets);
  return p;
}

TEST(PickTargets, NamedOrEverySwitchedOnTarget) {
  // The one switched-off target comes first. With no name given it is left out and the others keep
  // their order, yet asking for it by name still picks it.
  auto p = demo({target("mac", "Mac app", false), target("web", "Website"), target("cli", "Tool")});
  EXPECT_EQ(*pl::cli::pick_targets(p, std::nullopt, false), (std::vector<std::string>{"web", "cli"}));
  EXPECT_EQ(*pl::cli::pick_targets(p, std::string("MAC APP"), false), (std::vector<std::string>{"mac"}));
  EXPECT_EQ(*pl::cli::pick_targets(p, std::string("cli"), false), (std::vector<std::string>{"cli"}));
  // "Web" differs from the id web in case and is just the start of the name Website, so it matches
  // neither: ids compare exactly, names compare whole but without regard to case, as MAC APP
  // shows.
  auto r = pl::cli::pick_targets(p, std::string("Web"), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "not found: target Web of Demo. Targets: mac, web, cli");
  r = pl::cli::pick_targets(demo({}), std::string("x"), false);
  EXPECT_EQ(r.error().display(), "not found: target x of Demo. Targets: none yet");
}

TEST(PickTargets, NothingToBuildSaysWhatToDo) {
  // The hint for the command line names the first target, mac. The last argument picks the
  // wording: false gives a portlark command, true gives the edit_build_target form.
  auto off = demo({target("mac", "Mac app", false), target("web", "Website", false)});
  EXPECT_EQ(pl::cli::pick_targets(off, std::nullopt, false).error().display(),
            "Every target of Demo is switched off. Switch one on: portlark target edit demo mac --enable.");
  EXPECT_EQ(pl::cli::pick_targets(off, std::nullopt, true).error().display(),
            "Every target of Demo is switched off. Switch one on with edit_build_target (enabled: true).");
  // No targets here either, but the ready-made file as source is what turns the advice from adding
  // a build command to packaging.
  auto file = demo({});
  file.source = pl::model::Source{pl::model::Source::Artifact{"/tmp/Demo.dmg"}};
  EXPECT_EQ(pl::cli::pick_targets(file, std::nullopt, false).error().display(),
            "Demo is a ready-made file, so there is nothing to build. Package it with portlark package demo.");
  EXPECT_EQ(pl::cli::pick_targets(demo({}), std::nullopt, false).error().display(),
            "Demo has no build command yet. Add one: portlark target add demo --run \"<command>\" --output <folder or "
            "file>.");
}

TEST(BuildAnswer, OneTargetIsItsReportAndMoreAreCounted) {
  pl::jobs::JobRecord ok;
  ok.id = "1-aaaaaaaa";
  ok.state = pl::jobs::JobState::succeeded;
  ok.summary = "Built 1 file in 0.1 s";
  ok.data = Value::object({{"target_id", "app"}, {"millis", 100}});
  pl::jobs::JobRecord bad;
  bad.id = "2-bbbbbbbb";
  bad.state = pl::jobs::JobState::failed;
  bad.error = "Build failed: see the log";
  // This record has no target_id and no summary, unlike the one above; the report takes the
  // target's id and name from its arguments.
  bad.data = Value::object({{"diagnostics", Value::array({})}, {"task", "# Fix"}});

  // A single report becomes the answer itself, plus a targets list holding a short row of three
  // fields. The millis value in the job's data does not appear in it.
  auto one = pl::cli::answers::build_answer({pl::cli::answers::build_target_report(ok, "app", "App")});
  EXPECT_EQ(pl::json::to_compact(one),
            R"({"artifacts":[],"diagnostics":[],"error":null,"job_id":"1-aaaaaaaa","state":"succeeded",)"
            R"("success":true,"summary":"Built 1 file in 0.1 s","target":"app","target_name":"App",)"
            R"("targets":[{"job_id":"1-aaaaaaaa","success":true,"target":"app"}],"task":null})");

  std::vector<Value> reports = {pl::cli::answers::build_target_report(ok, "app", "App"),
                                pl::cli::answers::build_target_report(bad, "bad", "Bad")};
  // With two reports, targets holds them in full instead of the short rows, and one failure makes
  // the whole answer unsuccessful.
  auto two = pl::cli::answers::build_answer(reports);
  EXPECT_EQ(*two.find("success"), Value(false));
  EXPECT_EQ(*two.find("summary"), Value("1 of 2 targets built."));
  EXPECT_EQ(*two.find("targets")->as_array(), reports);
  EXPECT_EQ(*reports[1].find("task"), Value("# Fix"));

  // A report whose success is not the boolean true counts as not built.
  reports[0].as_object()->operator[]("success") = Value("true");
  // The first report now holds the text "true" and the second had failed already, so the count
  // drops from 1 to 0.
  EXPECT_EQ(*pl::cli::answers::build_answer(reports).find("summary"), Value("0 of 2 targets built."));
  // With no reports none has failed, so success stays true, and the fields of a single report are
  // absent.
  auto none = pl::cli::answers::build_answer({});
  EXPECT_EQ(pl::json::to_compact(none), R"({"success":true,"summary":"0 of 0 targets built.","targets":[]})");
}

}  // namespace
