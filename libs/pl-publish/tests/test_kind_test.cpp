#include <gtest/gtest.h>

#include <thread>

#include "pl/base/clock.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/testing.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace json = pl::json;
namespace testing_kind = pl::publish::testing;
using pl::publish::PublishInput;
using pl::publish::PublishResult;
using pl::publish::RequirementKind;

PublishInput input(std::map<std::string, std::string> settings) {
  PublishInput in;
  in.product.id = "demo";
  in.product.name = "Demo";
  in.config.kind = "test-kind";
  in.config.label = "Shelf";
  in.config.settings = std::move(settings);
  in.version = "1.2.0";
  for (const char* name : {"Demo.zip", "Demo.dmg"}) in.artifacts.emplace_back().path = std::string("/out/") + name;
  return in;
}

struct TestKind : ::testing::Test {
  std::unique_ptr<pl::publish::Destination> kind = testing_kind::make();
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  pl::runner::CancelToken token;
  pl::jobs::JobCtx job{"1700000000-0000abcd", token, nullptr, nullptr};

  pl::Result<PublishResult> execute(std::map<std::string, std::string> settings) {
    return kind->execute(input(std::move(settings)), secrets, job);
  }
};

TEST_F(TestKind, SettingsScriptTheQuestions) {
  auto plain = input({});
  EXPECT_TRUE(kind->requirements(plain.config).empty());
  EXPECT_FALSE(kind->uses_work_dir(plain.config));
  EXPECT_TRUE(kind->uploads_files(plain.config));
  EXPECT_FALSE(kind->publishes_notes(plain.config));

  auto scripted = input({{"test_work_dir", "true"},
                         {"test_uploads", " false "},
                         {"test_notes", "true"},
                         {"test_needs", R"([{"kind":"tool","key":"gh","label":"GitHub CLI"}])"}});
  EXPECT_TRUE(kind->uses_work_dir(scripted.config));
  EXPECT_FALSE(kind->uploads_files(scripted.config));
  EXPECT_TRUE(kind->publishes_notes(scripted.config));
  auto needs = kind->requirements(scripted.config);
  ASSERT_EQ(needs.size(), 1u);
  EXPECT_EQ(needs[0], pl::publish::Requirement::tool("gh", "GitHub CLI", ""));

  auto broken = input({{"test_needs", "[{"}});
  needs = kind->requirements(broken.config);
  ASSERT_EQ(needs.size(), 1u) << "a script that does not read shows up as a need";
  EXPECT_EQ(needs[0].key, "test_needs");
}

TEST_F(TestKind, FillsFromTheBuildAndPins) {
  auto in = input({{"test_fill", "true"}, {"test_pin", "/usr/bin/true"}});
  kind->fill_from_build(in.config, in.artifacts);
  EXPECT_EQ(in.config.settings["build_number"], "Demo.zip");
  kind->pin(in);
  EXPECT_EQ(in.programs, (std::map<std::string, std::string>{{"pinned", "/usr/bin/true"}}));

  auto quiet = input({});
  kind->fill_from_build(quiet.config, quiet.artifacts);
  kind->pin(quiet);
  EXPECT_FALSE(quiet.config.settings.contains("build_number"));
  EXPECT_TRUE(quiet.programs.empty());
  EXPECT_TRUE(kind->check_request(quiet.product, quiet.config, "1.2.0"));
}

TEST_F(TestKind, PlansOneStepPerFile) {
  auto plan = kind->plan(input({}));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->title, "Send Demo 1.2.0 to Shelf");
  EXPECT_EQ(plan->destination, "Shelf");
  ASSERT_EQ(plan->steps.size(), 2u);
  EXPECT_EQ(plan->steps[1].description, "Send Demo.dmg");
  EXPECT_FALSE(plan->steps[1].command);
  EXPECT_EQ(plan->files, (std::vector<std::string>{"/out/Demo.zip", "/out/Demo.dmg"}));
  EXPECT_FALSE(plan->irreversible);
  EXPECT_EQ(plan->notes, (std::vector<std::string>{"A test destination: nothing leaves this machine."}));

  auto refused = kind->plan(input({{"test_plan_error", "no plan today"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "no plan today");
}

TEST_F(TestKind, ExecutesAsScripted) {
  EXPECT_EQ(*execute({}), PublishResult{});
  auto r =
      execute({{"test_result", R"({"url":"https://shelf.example/1","manual_steps":["Press go"],"by_hand":true})"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://shelf.example/1");
  EXPECT_TRUE(r->by_hand);
  EXPECT_EQ(execute({{"test_error", "it broke"}, {"test_result", "{}"}}).error().display(), "it broke");
  EXPECT_FALSE(execute({{"test_result", R"({"by_hand":1})"}}));
  EXPECT_TRUE(execute({{"test_sleep_ms", "soon"}}).error().display().starts_with("test_sleep_ms is not a number"));
}

TEST_F(TestKind, WaitsOnTheProcessClockAndStopsWhenTheJobIs) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  auto before = pl::clock::steady_now();
  EXPECT_TRUE(execute({{"test_sleep_ms", "60000"}}));
  EXPECT_EQ(pl::clock::steady_now() - before, std::chrono::seconds(60));

  token.cancel();
  auto stopped = execute({{"test_sleep_ms", "60000"}, {"test_result", "{}"}});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "stopped");
}

TEST_F(TestKind, HooksReplaceTheScript) {
  int executed = 0;
  testing_kind::Hooks hooks;
  hooks.plan = [](const PublishInput& in) -> pl::Result<pl::approvals::Plan> {
    pl::approvals::Plan p;
    p.title = "hooked " + in.version;
    return p;
  };
  hooks.execute = [&](const PublishInput&, pl::secrets::Secrets&, pl::jobs::JobCtx&) -> pl::Result<PublishResult> {
    ++executed;
    PublishResult r;
    r.processing = true;
    return r;
  };
  hooks.check_request = [](const pl::model::Product&, const pl::model::DestinationConfig&, std::string_view version) {
    return version == "0.0.0" ? pl::Status(std::unexpected(pl::msg("too early"))) : pl::ok();
  };
  auto hooked = testing_kind::make(std::move(hooks));
  auto in = input({{"test_error", "ignored"}});
  EXPECT_EQ(hooked->plan(in)->title, "hooked 1.2.0");
  EXPECT_TRUE(hooked->execute(in, secrets, job)->processing);
  EXPECT_EQ(executed, 1);
  EXPECT_EQ(hooked->check_request(in.product, in.config, "0.0.0").error().display(), "too early");
  EXPECT_EQ(hooked->info(), kind->info());
}

}  // namespace

namespace {

TEST_F(TestKind, TestCommandRunsInTheProductFolder) {
  testkit::TempDir root;
  auto in = input({{"test_command", R"({"program":"sh","args":["-c","pwd > where; exit $0","0"]})"}});
  in.product.root = root.path();
  ASSERT_TRUE(kind->execute(in, secrets, job));
  EXPECT_EQ(testkit::read_file(root / "where"), root.str() + "\n");

  in.config.settings["test_command"] = R"({"program":"sh","args":["-c","echo broke >&2; exit 3"]})";
  auto failed = kind->execute(in, secrets, job);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "`sh -c 'echo broke >&2; exit 3'` failed (exit 3): broke");

  in.config.settings["test_command"] = "{";
  EXPECT_FALSE(kind->execute(in, secrets, job));
}

}  // namespace

namespace {

TEST_F(TestKind, TestCommandGetsTheStoredTestToken) {
  testkit::TempDir root;
  auto in = input({{"test_command", R"({"program":"sh","args":["-c","echo \"${TEST_TOKEN-unset}\" > token"]})"}});
  in.product.root = root.path();
  ASSERT_TRUE(kind->execute(in, secrets, job));
  EXPECT_EQ(testkit::read_file(root / "token"), "unset\n") << "no token stored: the variable is not set";

  ASSERT_TRUE(secrets.backend().set("test:token", "tok-0123456789"));
  ASSERT_TRUE(kind->execute(in, secrets, job));
  EXPECT_EQ(testkit::read_file(root / "token"), "tok-0123456789\n");
  in.config.settings["test_command"] = R"({"program":"sh","args":["-c","echo \"bad $TEST_TOKEN\" >&2; exit 1"]})";
  auto failed = kind->execute(in, secrets, job);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display().find("tok-0123456789"), std::string::npos) << failed.error().display();

  in.config.settings["account"] = "work";
  auto missing = kind->execute(in, secrets, job);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "no secret stored for test:token in the test account \"work\" (test:token#work): add it in Accounts, or "
            "pick another account for Shelf");
}

}  // namespace
