// Ship runs on a real job manager in a temporary store: the refusals before
// any job, the step loop with its records, failed steps, stops, the closing
// draft release, and the announcement's wait on a clock that jumps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "pl/flow/destinations.hpp"
#include "pl/flow/signing.hpp"
#include "ship_fixture.hpp"
#include "testkit/http_server.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "pl/model/host.hpp"

namespace {

using namespace ship_fixture;

// Each case is turned down by run_scenario itself, so the caller gets an error at once and the job
// list stays empty.
TEST_F(ShipRun, RefusesBeforeAnyJob) {
  struct Case {
    std::string product;
    std::vector<S> steps;
    std::optional<std::string> version;
    std::string error;
  };
  const std::string no_version =
      "Atlas has no version yet; set one first (portlark release atlas --set 0.1.0)";
  // The versions "   " and " vv " are both empty once spaces and leading v letters are taken off.
  // The product has a saved version at this point, so a blank one is refused and does not fall
  // back to it.
  const std::vector<Case> cases = {
      {"nope", {S::Changelog{}}, "1.0.0", "not found: product nope"},
      {"atlas", {S::Changelog{}}, "   ", no_version},
      {"atlas", {S::Changelog{}}, " vv ", no_version},
      {"atlas", {}, "1.0.0", "this scenario has no steps"},
  };
  for (const auto& c : cases) {
    auto r = sc::run_scenario(*ctx, c.product, {"Ship", c.steps}, c.version, pl::model::Channel::stable,
                              pl::approvals::Requester::cli);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // When no version is passed, the product's saved one is used. With that removed too, the refusal
  // is the same as for a blank version.
  product.version.reset();
  ASSERT_TRUE(ctx->store.save_product(product));
  auto r = start({S::Changelog{}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), no_version);
  // Covers the table above as well: none of the refused runs left a job record behind.
  EXPECT_TRUE(ctx->jobs->list(std::nullopt, SIZE_MAX).empty());
}

// Advice and command have to count alike. The test cuts the number out of the advice text, passes
// it to drop_destination and checks that the destination named in the message is the one that
// goes.
TEST_F(ShipRun, FollowingThePreflightAdviceRemovesTheDestinationItNamed) {
  // Both destinations are of the same kind and differ in label, so removing the wrong one shows up
  // in the label check.
  product.destinations = {{"homebrew", "Brew", {}, "", pl::model::Channel::stable},
                          {"homebrew", "Other tap", {}, "", pl::model::Channel::stable}};
  ASSERT_TRUE(ctx->store.save_product(product));
  for (size_t named : {size_t{0}, size_t{1}}) {
    auto stored = ctx->store.product("atlas").value();
    const auto problems =
        sc::preflight_for(*ctx, stored, {"Ship", {S::Publish{named}}}, "1.3.0", pl::approvals::Requester::cli);
    const std::string label = stored.destinations[named].label;
    const auto problem = std::ranges::find_if(
        problems, [&](const std::string& p) { return p.starts_with(label + " is not ready to publish"); });
    ASSERT_NE(problem, problems.end()) << problems.size();
    // The command the advice offers, run as the command line runs it: numbers from 0.
    const std::string advice = "`portlark destinations remove atlas ";
    const size_t at = problem->find(advice);
    ASSERT_NE(at, std::string::npos) << *problem;
    // std::stoul stops at the first character that is no digit, so the rest of the sentence after
    // the number does no harm.
    const size_t number = std::stoul(problem->substr(at + advice.size()));
    EXPECT_EQ(number, named) << *problem;
    auto left = pl::flow::destinations::drop_destination(*ctx, "atlas", number);
    ASSERT_TRUE(left) << left.error().display();
    for (const auto& d : left->destinations) EXPECT_NE(d.label, label);
    ASSERT_EQ(left->destinations.size(), 1u);
    // Saves both destinations again, so the second round has a destination at position 1 to name.
    ASSERT_TRUE(ctx->store.save_product(product));
  }
}

// The start goes through all Build steps before it refuses, so the person sees every open request
// at once and does not meet them one run at a time.
TEST_F(ShipRun, EveryUnapprovedBuildFilesItsRequestAndTheFirstRefuses) {
  product.targets.push_back(target("one", "true", "x"));
  product.targets.push_back(target("two", "true", "y"));
  ASSERT_TRUE(ctx->store.save_product(product));
  // Of four steps two file a request: site is already allowed, and nope is no target of the
  // product. Two stands before one here but after it in the target list, so the test shows that
  // the order of the steps decides which is first.
  auto r = start({S::Build{"site"}, S::Build{"two"}, S::Build{"nope"}, S::Build{"one"}});
  ASSERT_FALSE(r);
  auto requests = ctx->approvals.list(true);
  ASSERT_EQ(requests.size(), 2u);
  // Looks the request up by its target, because the order of the list is not part of the rule.
  auto for_two = std::ranges::find_if(requests, [](const auto& a) { return *a.payload.find("target_id") == "two"; });
  ASSERT_NE(for_two, requests.end());
  // The refusal must name the request for two, the first unapproved build among the steps.
  EXPECT_NE(r.error().display().find(for_two->id), std::string::npos) << r.error().display();
  EXPECT_EQ(for_two->requested_by, pl::approvals::Requester::cli);
  EXPECT_TRUE(ctx->jobs->list(std::nullopt, SIZE_MAX).empty());
}

// Follows one successful run through all it leaves behind: title, log, artifacts, step records and
// the saved release, which must agree with each other.
TEST_F(ShipRun, BuildAndCheckKeepADraft) {
  testkit::HttpServer server;
  server.on("/", {.status = 200, .body = "ok"});
  const std::string url = server.url("/");
  // Spaces and the leading v are taken off, so " v1.4.0 " appears as 1.4.0 in the title, the data
  // and the release.
  auto done = ship({S::Build{"site"}, S::Check{url}}, " v1.4.0 ", pl::model::Channel::beta);
  EXPECT_EQ(done.title, "Ship 1.4.0 (Atlas)");
  EXPECT_EQ(done.kind, pl::jobs::JobKind::release);
  ASSERT_EQ(done.state, JobState::succeeded) << done.error.value_or("");
  EXPECT_EQ(done.summary, "Atlas 1.4.0 is ready as a draft.");

  const auto lines = log(done.id);
  auto builds = jobs(pl::jobs::JobKind::build);
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_EQ(lines.at(0), "Step 1/2: build site");
  // The line after the step's heading names the child job, so a reader of the log can open that
  // job.
  EXPECT_EQ(lines.at(1), fmt::format("{} (job {})", builds[0].title, builds[0].id));
  EXPECT_TRUE(has(lines, "Done: built 1 file"));
  EXPECT_TRUE(has(lines, "Step 2/2: check " + url));
  // The time taken differs from run to run, so the line is compared by its start and its end.
  const std::string& last = lines.back();
  EXPECT_TRUE(last.starts_with(fmt::format("Done: {} answered 200 in ", url)) && last.ends_with(" ms")) << last;

  ASSERT_EQ(done.artifacts.size(), 1u);
  EXPECT_EQ(done.artifacts[0].path.filename(), "a.txt");
  EXPECT_EQ(*done.data.find("version"), "1.4.0");
  // The entry is there as an empty list even when no approval was needed, so readers of the data
  // need not handle a missing key.
  EXPECT_EQ(*done.data.find("approvals"), Value(pl::json::Array{}));
  const auto& steps = *done.data.find("steps")->as_array();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], Value::object({{"step", "build site"}, {"ok", true}, {"detail", "built 1 file"}}));

  auto saved = releases();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].version, "1.4.0");
  EXPECT_EQ(saved[0].state, pl::release::ReleaseState::draft);
  EXPECT_EQ(saved[0].channel, pl::model::Channel::beta);
  // The release and the job record hold the same files, and the job's data holds the same release
  // as the store.
  EXPECT_EQ(saved[0].artifacts, done.artifacts);
  EXPECT_EQ(*done.data.find("release"), pl::json::to_value(saved[0]));
}

// A release of version 1.3.0 already exists, and no version is passed, so the product's saved
// 1.3.0 applies. The run must update that entry and not add a second one.
TEST_F(ShipRun, AReleaseOfTheSameVersionKeepsItsStateAndPublishes) {
  pl::release::Release old("1.3.0", pl::model::Channel::stable);
  old.created = "2024-02-01T00:00:00Z";
  old.state = pl::release::ReleaseState::published;
  old.publishes = {"Deploy"};
  old.notes = "Earlier notes";
  old.commit = "abc1234";
  old.artifacts = {{"old.zip", "zip", pl::model::Platform::web, 1, std::nullopt}};
  ASSERT_TRUE(pl::release::history::save_release(ctx->store, "atlas", old));
  auto done = ship({S::Build{"site"}}, std::nullopt, pl::model::Channel::alpha);
  ASSERT_EQ(done.state, JobState::succeeded) << done.error.value_or("");
  auto saved = releases();
  ASSERT_EQ(saved.size(), 1u);
  // Starts from the old release and replaces just channel and artifacts. Comparing whole records
  // then proves that state, publishes, notes, commit and creation time are kept, and that old.zip
  // is replaced and not joined by the new files.
  auto expected = old;
  expected.channel = pl::model::Channel::alpha;
  expected.artifacts = done.artifacts;
  EXPECT_EQ(saved[0], expected);
}

// A failing step stops the run, and its record is the last one in the list. The release is written
// after the steps, so none exists afterwards.
TEST_F(ShipRun, AFailedStepEndsTheRunWithoutARelease) {
  struct Case {
    std::vector<S> steps;
    std::string error, failed_step;
    size_t records;
  };
  // The records count includes the failing step: Sign fails at once and leaves 1, while a good
  // build followed by a failing Notarize leaves 2. The last case uses a local port where no
  // listener is expected.
  const std::vector<Case> cases = {
      {{S::Sign{}}, "sign failed: Sign needs a built .app: put a Build step for the macOS app before it.", "sign", 1},
      {{S::Build{"site"}, S::Notarize{}},
       "notarize failed: Notarize needs a DMG, ZIP or PKG Package step right before it in the scenario.", "notarize", 2},
      {{S::Build{"nope"}}, "build nope failed: not found: target nope of Atlas", "build nope", 1},
      {{S::Check{"http://127.0.0.1:1/"}}, "check http://127.0.0.1:1/ failed: http://127.0.0.1:1/ is not reachable: ",
       "check http://127.0.0.1:1/", 1},
  };
  for (const auto& c : cases) {
    auto done = ship(c.steps);
    ASSERT_EQ(done.state, JobState::failed) << c.error;
    // Compared by its start, because the reason for a refused connection is worded by the system.
    EXPECT_TRUE(done.error.value_or("").starts_with(c.error)) << done.error.value_or("");
    EXPECT_EQ(*done.data.find("failed_step"), c.failed_step);
    EXPECT_EQ(*done.data.find("approvals"), Value(pl::json::Array{}));
    const auto& records = *done.data.find("steps")->as_array();
    ASSERT_EQ(records.size(), c.records);
    EXPECT_EQ(*records.back().find("ok"), false);
    EXPECT_EQ(*records.back().find("step"), c.failed_step);
    // The job's error is the step's label, " failed: " and the detail from the step's record, so
    // the two must end alike.
    EXPECT_TRUE(done.error->ends_with(*records.back().find("detail")->as_string()));
    EXPECT_TRUE(releases().empty());
  }
  // Sign says why it signs ad hoc before it finds no app.
  auto signed_ = ship({S::Sign{}});
  auto lines = log(signed_.id);
  auto ad_hoc = std::ranges::find(lines, pl::model::said_on(sc::kAdHocLine));
  ASSERT_NE(ad_hoc, lines.end());
  // The failure must follow directly on the ad hoc line, with nothing in between.
  EXPECT_EQ(*(ad_hoc + 1), "Failed: " + *signed_.error);
}

// The error of the child job becomes the error of the run, behind the step's label, and the
// child's id is put into the run's data.
TEST_F(ShipRun, AFailedBuildCarriesTheChildsData) {
  auto done = ship({S::Build{"bad"}});
  ASSERT_EQ(done.state, JobState::failed);
  auto builds = jobs(pl::jobs::JobKind::build);
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_EQ(builds[0].state, JobState::failed);
  EXPECT_EQ(done.error, "build bad failed: " + builds[0].error.value_or(""));
  EXPECT_EQ(*done.data.find("child_job"), builds[0].id);
  EXPECT_EQ(*done.data.find("failed_step"), "build bad");
  // The child's lines are copied into the run's log.
  EXPECT_TRUE(has(log(done.id), "broken"));
}

// Cancelling the run has to reach the build job it waits for. Otherwise that job would go on by
// itself after the run has ended.
TEST_F(ShipRun, AStopDuringABuildStopsTheChild) {
  auto started = start({S::Build{"slow"}, S::Check{"http://127.0.0.1:1/"}});
  ASSERT_TRUE(started);
  // Waits until the child is really running. A stop sent earlier could end the run before a build
  // job exists, and the lookup of the first build job below would throw.
  ASSERT_TRUE(testkit::wait_until([&] {
    auto builds = jobs(pl::jobs::JobKind::build);
    return !builds.empty() && builds[0].state == JobState::running;
  }));
  ctx->jobs->cancel(started->id);
  auto done = ctx->jobs->wait(started->id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, JobState::cancelled);
  // The child is a job of its own, so its end is waited for separately before its state is read.
  auto child = ctx->jobs->wait(jobs(pl::jobs::JobKind::build).at(0).id);
  EXPECT_EQ(child->state, JobState::cancelled);
  // The heading of step 2 is missing from the log, so the loop ended before that step and did not
  // merely see it fail.
  EXPECT_FALSE(has(log(done->id), "Step 2/2: check http://127.0.0.1:1/"));
  EXPECT_TRUE(releases().empty());
}

TEST_F(ShipRun, AStopBetweenStepsIsSeenBeforeTheNextStep) {
  testkit::HttpServer server;
  // The handler needs the run's id, which is known only once start has returned, and the check may
  // arrive before that. The future makes the handler wait for it. It is shared because get() may
  // be called again if the address is requested more than once.
  std::promise<std::string> id;
  std::shared_future<std::string> ship_id = id.get_future().share();
  // The stop is asked for in the middle of step 1. The reply is still 200, so that step has no
  // reason to fail and the stop has to be noticed by the loop before step 2.
  server.on_request("/first", [&](const testkit::Seen&) {
    ctx->jobs->cancel(ship_id.get());  // asked while a step that does not wait runs
    return testkit::Reply{.status = 200};
  });
  server.on("/second", {.status = 200});
  auto started = start({S::Check{server.url("/first")}, S::Check{server.url("/second")}});
  ASSERT_TRUE(started);
  id.set_value(started->id);
  auto done = ctx->jobs->wait(started->id);
  EXPECT_EQ(done->state, JobState::cancelled);
  // Counts both methods, so the test holds whichever one the check uses.
  EXPECT_EQ(server.count("HEAD", "/second") + server.count("GET", "/second"), 0u);
  EXPECT_TRUE(releases().empty());
}

TEST_F(ShipRun, SignsTheBuiltAppAdHoc) {
  testkit::FakeBin bin{dir / "home"};
  bin.add("codesign");
  testkit::ScopedEnv scoped(bin.env());
  // The target's build makes the bundle with shell commands, so the test needs neither Xcode nor a
  // real signing tool.
  auto app = target("app", "mkdir -p out/Atlas.app/Contents/MacOS && printf x > out/Atlas.app/Contents/MacOS/Atlas",
                    "out/Atlas.app");
  product.targets.push_back(app);
  ASSERT_TRUE(ctx->store.save_product(product));
  // Without this the run would file a request for the new target and refuse to start.
  ASSERT_TRUE(pl::recipe::allow(*ctx, product, app, std::nullopt));
  auto done = ship({S::Build{"app"}, S::Sign{}}, "1.3.0");
  ASSERT_EQ(done.state, JobState::succeeded) << done.error.value_or("");
  const auto lines = streamed(done.id);
  // The run reports the path with symbolic links resolved. The bundle has to exist for this call,
  // so it stands after the run.
  const std::string built = fs::canonical(root / "out/Atlas.app").string();
  for (const std::string& want : std::vector<std::string>{
           "info\tStep 2/2: sign",
           "info\tNo signing identity is chosen, so the app is signed ad hoc: it opens on this computer only. Other "
           "people need a Developer ID Application identity.",
           "info\tDone: signed " + built + " ad hoc (this computer only)"})
    EXPECT_TRUE(has(lines, want)) << want;
  EXPECT_EQ(done.summary, "Atlas 1.3.0 is ready as a draft.");
  EXPECT_TRUE(done.data.as_object());
  auto calls = bin.calls("codesign");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].back(), built);
  // "-" is codesign's name for an ad hoc signature, and the bundle path comes last.
  EXPECT_NE(std::ranges::find(calls[0], "-"), calls[0].end());
}

// The product has no scenario of its own here, so load makes one: a Build step for each target in
// the order they are stored, then the changelog.
TEST_F(ShipRun, TheDefaultScenarioBuildsEachTargetThenWritesTheChangelog) {
  auto scenario = sc::load(*ctx, product);
  ASSERT_TRUE(scenario) << scenario.error().display();
  EXPECT_EQ(pl::json::to_compact(*scenario),
            R"({"name":"Ship Atlas","steps":[{"step":"build","target":"site"},{"step":"build","target":"slow"},)"
            R"({"step":"build","target":"bad"},{"step":"changelog"}]})");
}

// The notarize hint needs two things together: an identity that can be used outside this computer,
// and a way to sign in, which is either a saved profile or the key from Accounts.
TEST_F(ShipRun, HintsForTheDefaultSteps) {
  namespace signing = pl::flow::signing;
  using pl::package::KeychainProfile;
  struct Case {
    std::optional<std::string> identity;
    std::optional<pl::package::NotaryAuth> notary;
    bool accounts_key, notarize;
  };
  const std::string dev_id = "Developer ID Application: Atlas Makers (AB12CD34EF)";
  // A 40-digit hex string passes as an identity, in upper or lower case. 39 times "a" plus "g" has
  // the right length, but g is no hex digit, so it fails. An Apple Development identity fails even
  // with both sign-ins present, and a Developer ID without any sign-in fails as well.
  const std::vector<Case> cases = {
      {std::nullopt, KeychainProfile{"p"}, true, false},
      {dev_id, KeychainProfile{"p"}, false, true},
      {dev_id, std::nullopt, false, false},
      {dev_id, std::nullopt, true, true},
      {"0123456789abcdefABCDEF0123456789abcdef01", KeychainProfile{"p"}, false, true},
      {std::string(39, 'a') + "g", KeychainProfile{"p"}, false, false},
      {"Apple Development: Atlas Makers (AB12CD34EF)", KeychainProfile{"p"}, true, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(signing::save_signing_settings(ctx->store, "atlas", {c.identity, std::nullopt, std::nullopt, c.notary}));
    // All three entries are set or deleted in each round, so the state left by the round before
    // cannot decide the result.
    for (std::string_view account : {"asc:key_id", "asc:issuer", "asc:key_p8"}) {
      auto changed = c.accounts_key ? ctx->secrets.set(account, "x") : ctx->secrets.delete_(account);
      ASSERT_TRUE(changed);
    }
    EXPECT_EQ(sc::hints(*ctx, product).notarize, c.notarize) << c.identity.value_or("none");
  }
  // Read before the two files below exist, which shows that both hints start out false.
  auto h = sc::hints(*ctx, product);
  EXPECT_FALSE(h.updater_key);
  EXPECT_FALSE(h.ci_workflow);
  testkit::write_file(root / "src-tauri/tauri.conf.json", R"({"plugins":{"updater":{"pubkey":"KEY"}}})");
  testkit::write_file(root / ".github/workflows/portlark-other-systems.yml", "on: push\n");
  // The hints are worked out anew on each call from what lies in the project folder, so the value
  // has to be fetched again after the files are written.
  h = sc::hints(*ctx, product);
  EXPECT_TRUE(h.updater_key);
  EXPECT_TRUE(h.ci_workflow);
}

// A clock whose every sleep takes an hour, so a day's wait ends at once.
struct JumpClock final : pl::clock::Clock {
  // Wall time and steady time both come from this one clock, so a sleep moves them together and a
  // limit measured on either one is reached.
  pl::clock::FakeClock fake;
  pl::clock::SystemTime now() override { return fake.now(); }
  pl::clock::SteadyTime steady() override { return fake.steady(); }
  void sleep_for(std::chrono::nanoseconds) override { fake.advance(std::chrono::hours(1)); }
};

// Calls wait_for_publishes directly on a run put together by hand, with a test job to collect its
// lines. The clock is not in use until a test installs it, so
// DecidedRequestsAndEndedJobsDoNotHoldItBack runs on the normal one.
struct AnnounceWait : ShipRun {
  JumpClock clock;
  testkit::TestJob job;
  sc::Run run;

  void SetUp() override {
    ShipRun::SetUp();
    run.ctx = &*ctx;
    run.product = product;
  }
  // With decide false the request stays pending and approve has no effect. With decide true it is
  // approved or rejected right away.
  std::string request(bool decide, bool approve = true) {
    auto a = ctx->approvals.request("atlas", "publish", nullptr, {}, pl::approvals::Requester::cli);
    EXPECT_TRUE(a);
    if (decide) {
      EXPECT_TRUE(ctx->approvals.decide(a->id, approve));
    }
    return a->id;
  }
  // A job that runs until the promise is kept.
  std::string running_job(std::shared_future<void> release) {
    // The lambda holds its own copy of the shared future, so it does not depend on the caller's
    // variables. The test has to keep the promise before it ends, or this job would wait without
    // end.
    auto r = ctx->jobs->spawn(std::nullopt, pl::jobs::JobKind::publish, "Publish", false,
                              [release](pl::jobs::JobCtx) -> pl::Result<pl::jobs::JobOutput> {
                                release.wait();
                                return pl::jobs::JobOutput{};
                              });
    EXPECT_TRUE(r);
    return r->id;
  }
};

TEST_F(AnnounceWait, DecidedRequestsAndEndedJobsDoNotHoldItBack) {
  const std::string rejected = request(true, false);
  const std::string announced = request(false);
  std::promise<void> go;
  const std::string job_id = running_job(go.get_future().share());
  const std::string executed = request(true);
  // Ties the approved request to the job that carries it out. From then on the wait depends on
  // that job's end and not on the approval alone.
  ASSERT_TRUE(ctx->approvals.start(executed, job_id));
  // Each entry is let through for another reason: the first was rejected, the second is still
  // pending but is an announcement itself, and the third belongs to a job that has ended.
  run.approvals = {rejected, announced, executed};
  run.announcements = {announced};
  go.set_value();
  ASSERT_TRUE(ctx->jobs->wait(job_id));
  EXPECT_TRUE(run.wait_for_publishes(job.ctx()));
  auto lines = job.lines();
  // The line is logged even though nothing has to be waited for, since there are publish requests
  // to look at. It must appear once and not for each request.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "Waiting for the publish requests to be approved and finished before the announcement is filed.");

  run.approvals = {announced};  // nothing but announcements: no wait at all
  EXPECT_TRUE(run.wait_for_publishes(job.ctx()));
  EXPECT_TRUE(job.lines().empty());
}

// The two timeouts are worded differently: one request was not approved in time, the other was
// approved but its publish job is still running.
TEST_F(AnnounceWait, GivesUpAfterADay) {
  pl::clock::ScopedClock scoped(clock);
  const std::string pending = request(false);
  std::promise<void> go;
  const std::string job_id = running_job(go.get_future().share());
  const std::string executed = request(true);
  ASSERT_TRUE(ctx->approvals.start(executed, job_id));

  run.approvals = {pending};
  auto r = run.wait_for_publishes(job.ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            fmt::format("request {} was not approved and finished within a day, so the announcement was not filed",
                        pending));
  // As in the notarize wait, giving up leaves the request open for the person.
  EXPECT_EQ(ctx->approvals.get(pending)->state, pl::approvals::ApprovalState::pending);

  // The request is approved and its job is held back by the promise, so the wait runs into its
  // limit on the job and not on the approval.
  run.approvals = {executed};
  r = run.wait_for_publishes(job.ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            fmt::format("request {}: the publish did not finish within a day, so the announcement was not filed",
                        executed));

  // The token stays cancelled for both calls that follow. A stop while a publish job runs names
  // the request; a stop while a request is pending gives just "Stopped.".
  job.ctx().token().cancel();
  r = run.wait_for_publishes(job.ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), fmt::format("request {}: Stopped.", executed));
  run.approvals = {pending};
  r = run.wait_for_publishes(job.ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Stopped.");
  // Lets the held job return and waits for it, so it is not still running when the fixture and its
  // store are torn down.
  go.set_value();
  ctx->jobs->wait(job_id);
}

}  // namespace
