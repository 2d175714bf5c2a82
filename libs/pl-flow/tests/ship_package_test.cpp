// The Package step of Ship runs: nothing to package, an extension's packages
// with one bill of materials, and a macOS package whose notarize request is
// missing a sign-in, rejected, approved, left pending for a day or stopped
// while waiting.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pl/flow/signing.hpp"
#include "ship_fixture.hpp"
#include "testkit/build_record.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"

namespace {

using namespace ship_fixture;
using pl::approvals::ApprovalState;
using pl::model::Platform;

// The sentence as it appears after the "notarize failed: " prefix that the run puts before a
// failed step's message.
const std::string kNoSignIn =
    "Notarizing needs the App Store Connect Team key in Accounts, or a notarytool keychain profile in Settings, "
    "Signing.";

// Adds two products to the ShipRun store, each with one target: a browser extension and an Xcode
// app for macOS. Neither has a build at first; a test that needs one calls record_build or
// notes_app.
struct ShipPackage : ShipRun {
  fs::path ext_root = dir / "ext";
  fs::path notes_root = dir / "notes";

  void SetUp() override {
    ShipRun::SetUp();
    add("ext", "Ext", ext_root, Platform::browser_extension, pl::model::Stack::web_extension);
    add("notes", "Notes", notes_root, Platform::mac_o_s, pl::model::Stack::xcode);
  }
  // The same id names the product and its single target, which is why it is copied here and not
  // moved. The ASSERT at the end returns from this helper alone, so a failed save marks the test
  // as failed but does not stop SetUp.
  void add(std::string id, std::string name, const fs::path& at, Platform platform, pl::model::Stack::Kind stack) {
    pl::model::Product p;
    p.id = id;
    p.name = std::move(name);
    p.root = at;
    p.added = "2026-01-01T00:00:00Z";
    p.version = "1.0.0";
    pl::model::Target t;
    t.id = id;
    t.name = id;
    t.platform = platform;
    t.stack = pl::model::Stack(stack);
    p.targets = {t};
    fs::create_directories(at);
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  // A finished build job of the form real builds leave.
  void record_build(const std::string& product_id, const pl::model::Artifact& artifact) {
    // The id is passed twice, once for the product and once for the target, since add gives both
    // the same one.
    testkit::record_build(*ctx, product_id, product_id, true, {artifact});
  }
  // Lays out a bundle by hand, with just an Info.plist holding version and identifier and a dummy
  // executable, and records it as the finished build of notes. No Xcode is needed for a Package
  // step to find an app.
  void notes_app() {
    const fs::path app = notes_root / "build/Notes.app";
    testkit::write_file(app / "Contents/Info.plist",
                        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                        R"(<key>CFBundleShortVersionString</key><string>1.0.0</string>)"
                        R"(<key>CFBundleIdentifier</key><string>com.example.notes</string></dict></plist>)");
    testkit::write_file(app / "Contents/MacOS/Notes", "bin");
    record_build("notes", {app, "app", Platform::mac_o_s, 0, std::nullopt});
  }
  // Saves a signing identity and a keychain profile for notes. With these the run gets past the
  // sign-in check and files its notarize request; NotarizingWithoutASignInFailsAsNotarize leaves
  // this call out.
  void notary_profile() {
    ASSERT_TRUE(pl::flow::signing::save_signing_settings(
        ctx->store, "notes",
        {"Developer ID Application: Example (AB12CD34EF)", std::nullopt, std::nullopt,
         pl::package::NotaryAuth(pl::package::KeychainProfile{"p"})}));
  }
  // Returns once the job is started, without waiting. A test that has to answer the notarize
  // request needs this form, because the run stays blocked until the request is decided and
  // ship_for would wait along with it.
  pl::Result<JobRecord> start_for(const std::string& id, std::vector<S> steps) {
    return sc::run_scenario(*ctx, id, {"Ship", std::move(steps)}, "1.0.0", pl::model::Channel::stable,
                            pl::approvals::Requester::cli);
  }
  // Starts a run and waits for its end. A refused start fails the expectation and yields an empty
  // record, so callers still get something to inspect. The text after << is evaluated just on
  // failure, so error() is not read from a run that did start.
  JobRecord ship_for(const std::string& id, std::vector<S> steps) {
    auto started = start_for(id, std::move(steps));
    EXPECT_TRUE(started) << started.error().display();
    if (!started) return {};
    return ctx->jobs->wait(started->id).value_or(JobRecord{});
  }
  // The one notarize request the run filed, once it is there.
  std::string filed_request() {
    std::string id;
    // The request is filed from the run's own job, some time after start_for returns, hence the
    // polling. It takes the first listed entry, so a test with several rounds must clear old
    // requests between them. On a timeout the id stays empty.
    EXPECT_TRUE(testkit::wait_until([&] {
      auto all = ctx->approvals.list(true);
      if (all.empty()) return false;
      id = all[0].id;
      return true;
    }));
    return id;
  }
};

// A manifest in the source folder is not enough to package from. No build is recorded for ext, so
// the step fails and the run ends with no artifacts, not even a bill of materials.
TEST_F(ShipPackage, NoPackageMadeMeansNoBillOfMaterials) {
  testkit::write_file(dir / "src/manifest.json", "{}");
  auto done = ship_for("ext", {S::Package{"crx-zip"}});
  // Nothing built: the packaging job refuses, under the step's own label.
  ASSERT_EQ(done.state, JobState::failed);
  EXPECT_EQ(*done.data.find("failed_step"), "package crx-zip");
  EXPECT_TRUE(done.artifacts.empty());
}

TEST_F(ShipPackage, AnExtensionIsPackagedWithOneBillOfMaterials) {
  // The format asks for ditto, which this machine stands in for: none is installed.
  testkit::FakeBin bin{dir / "home"};
  // The run happens inside this process, so the fake tools have to be put into its own
  // environment; the object restores it when the test ends.
  testkit::ScopedEnv scoped(bin.env());
  testkit::write_file(dir / "src/manifest.json", R"({"manifest_version":3,"name":"Ext","version":"1.0.0"})");
  const fs::path zip = ext_root / "build/ext.zip";
  fs::create_directories(zip.parent_path());
  // Zipping "." from within src keeps manifest.json at the top of the archive. The folder for the
  // archive is created beforehand because zip does not create it.
  auto z = testkit::run_program("/usr/bin/zip", {"-q", "-r", zip.string(), "."}, {}, std::nullopt, dir / "src");
  ASSERT_EQ(z.status, 0) << z.err;
  record_build("ext", {zip, "zip", Platform::browser_extension, fs::file_size(zip), std::nullopt});
  auto done = ship_for("ext", {S::Package{"crx-zip"}, S::Package{"crx-zip"}});
  const auto lines = streamed(done.id);
  ASSERT_EQ(done.state, JobState::succeeded) << done.error.value_or("");
  // The last part of this line is a path chosen by the run, so the test looks for the fixed start
  // and then checks the ending.
  const auto made = std::ranges::find_if(lines, [](const std::string& l) { return l.starts_with("info\tDone: made "); });
  ASSERT_NE(made, lines.end());
  EXPECT_TRUE(made->ends_with(".zip")) << *made;

  // Both steps' packages, and the bill of materials once, beside the first.
  const auto saved = pl::release::history::releases(ctx->store, "ext");
  ASSERT_EQ(saved.size(), 1u);
  const auto& files = saved[0].artifacts;
  // Two packages and one bill of materials. The sbom sits second because it is added with the
  // first package, and the second Package step does not add another.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].kind, "zip");
  EXPECT_EQ(files[1].kind, "sbom");
  EXPECT_EQ(files[1].platform, Platform::package);
  EXPECT_EQ(files[1].path.parent_path(), files[0].path.parent_path());
  EXPECT_EQ(files[1].size, fs::file_size(files[1].path));
  EXPECT_EQ(files[1].sha256.value_or("").size(), 64u);
  EXPECT_EQ(files[2].kind, "zip");
}

// The sign-in is checked before any work is done: though Package is step 1, no packaging or
// notarizing job exists afterwards and no request was filed. The failure is reported under
// notarize, not under "package zip".
TEST_F(ShipPackage, NotarizingWithoutASignInFailsAsNotarize) {
  notes_app();
  auto done = ship_for("notes", {S::Package{"zip"}, S::Notarize{}});
  ASSERT_EQ(done.state, JobState::failed);
  EXPECT_EQ(done.error, "notarize failed: " + kNoSignIn);
  EXPECT_EQ(*done.data.find("failed_step"), "notarize");
  EXPECT_EQ(*done.data.find("stage"), "notarize");
  EXPECT_TRUE(ctx->approvals.list(true).empty());
  EXPECT_TRUE(jobs(pl::jobs::JobKind::package).empty());
  EXPECT_TRUE(jobs(pl::jobs::JobKind::notarize).empty());
}

TEST_F(ShipPackage, TheNotarizeRequestIsWaitedFor) {
  notes_app();
  notary_profile();
  // Rejection has to come first. Its branch expects no notarize job in the store, and the approved
  // round leaves one behind, so the reverse order would fail.
  for (const bool approve : {false, true}) {
    auto started = start_for("notes", {S::Package{"zip"}, S::Notarize{}});
    ASSERT_TRUE(started) << started.error().display();
    const std::string id = filed_request();
    auto request = ctx->approvals.get(id);
    // The request names the job that waits for it, which links an approval back to its run.
    EXPECT_EQ(*request->payload.find("scenario_job"), started->id);
    ASSERT_TRUE(ctx->approvals.decide(id, approve));
    auto done = ctx->jobs->wait(started->id);
    ASSERT_TRUE(done);
    const auto lines = log(done->id);
    EXPECT_TRUE(has(lines, fmt::format("Waiting for approval {0} to notarize (uploads to Apple). The person approves "
                                       "it with `portlark approve {0}` in their own terminal; this job then "
                                       "continues.",
                                       id)));
    // The run lists the requests it filed itself: in the second round that is one id, although the
    // rejected request of the first round is still in the store.
    EXPECT_EQ(*done->data.find("approvals"), Value(pl::json::Array{Value(id)}));
    if (!approve) {
      EXPECT_EQ(done->error, fmt::format("notarize failed: request {} was rejected", id));
      EXPECT_TRUE(jobs(pl::jobs::JobKind::notarize).empty());
    } else {
      // Approved: the packaging job runs with the request (and fails here,
      // where there is no Apple tool), reported as the package step's.
      auto notarizing = jobs(pl::jobs::JobKind::notarize);
      ASSERT_EQ(notarizing.size(), 1u);
      EXPECT_TRUE(has(lines, fmt::format("{} (job {})", notarizing[0].title, notarizing[0].id)));
      // The approved request is tied to the job that carried it out, so the two can be followed in
      // either direction.
      EXPECT_EQ(ctx->approvals.get(id)->job_id, notarizing[0].id);
      EXPECT_EQ(*done->data.find("failed_step"), "package zip");
    }
    // Rejects whatever is still listed, so that filed_request in the next round cannot pick up an
    // old request.
    for (const auto& a : ctx->approvals.list(true)) ASSERT_TRUE(ctx->approvals.decide(a.id, false));
  }
}

// A clock whose every sleep takes an hour, so a day's wait ends at once.
struct JumpClock final : pl::clock::Clock {
  pl::clock::FakeClock fake;
  pl::clock::SystemTime now() override { return fake.now(); }
  pl::clock::SteadyTime steady() override { return fake.steady(); }
  // The requested duration is ignored. A polling loop with a one-day limit therefore ends after
  // about 24 sleeps, without real waiting.
  void sleep_for(std::chrono::nanoseconds) override { fake.advance(std::chrono::hours(1)); }
};

TEST_F(ShipPackage, APendingRequestIsLeftAsItIsAfterADayOrAStop) {
  notes_app();
  notary_profile();
  // The run is put together by hand and package is called directly, so the test can pass its own
  // job context and look at the run's fields afterwards. One run serves both rounds, so its
  // approvals add up.
  sc::Run run;
  run.ctx = &*ctx;
  run.product = *ctx->store.product("notes");
  run.version = "1.0.0";
  run.steps = {S::Package{"zip"}, S::Notarize{}};
  for (const bool stop : {false, true}) {
    testkit::TestJob job;
    JumpClock clock;
    // Declared after the clock it installs, so it is destroyed first and the clock is not left in
    // use after its end.
    pl::clock::ScopedClock scoped(clock);
    // The token is cancelled before the call. The request is still filed, and it is the wait for
    // it that ends with "Stopped.".
    if (stop) job.ctx().token().cancel();
    // Position 0 is the Package step. It looks ahead to the Notarize step after it and files that
    // request itself, which is why an error from package carries the notarize stage.
    auto r = run.package(0, "zip", job.ctx());
    ASSERT_FALSE(r);
    const std::string id = run.approvals.back();
    const auto* with = r.error().get_if<pl::error::WithData>();
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(with->message, stop ? std::string("Stopped.") : fmt::format("request {} was not approved within a day", id));
    EXPECT_EQ(*with->data->find("stage"), "notarize");
    // Giving up does not decide the request: after a timeout and after a stop alike, the person
    // can still answer it.
    EXPECT_EQ(ctx->approvals.get(id)->state, ApprovalState::pending);
    EXPECT_FALSE(run.notarized);
  }
  // One request per round, two rounds. The second call files a new one and does not reuse the
  // pending one.
  EXPECT_EQ(run.approvals.size(), 2u);
}

}  // namespace
