// Package preparation, the leftovers a start clears, the pin check and the
// identity rules of notarize requests, on a library of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "pl/approvals/approvals.hpp"
#include "pl/base/clock.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/start/notarize.hpp"
#include "pl/package/start/package.hpp"
#include "pl/package/start/prepare.hpp"
#include "testkit/build_record.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace start = pl::package::start;
namespace jobs = pl::jobs;
using pl::model::Platform;
using start::PackageRequest;
using start::Wording;
using testkit::write_file;

// Checks how packaging is prepared, pinned and cleaned up, comparing exact message texts and
// paths. The Library fixture keeps a product in a store inside a temporary folder. Its tests edit
// that product, save it, file build records, and then call the start functions, which look the
// product up by id, so an edit counts only after save. Records pile up within one test, so the
// order of the steps is part of what is tested. The tests outside the fixture pass hand-made
// values straight to single functions and need no store.
const std::string kPlist =
    R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
    R"(<key>CFBundleShortVersionString</key><string>1.2.0</string>)"
    R"(<key>CFBundleIdentifier</key><string>com.example.notes</string></dict></plist>)";

// The id doubles as the display name. The stack defaults to xcode whatever the platform is, so
// target("tool", Platform::cli) is an xcode target too; pass the stack where the expected message
// depends on it.
pl::model::Target target(std::string id, Platform platform, pl::model::Stack::Kind stack = pl::model::Stack::xcode) {
  pl::model::Target t;
  t.id = id;
  t.name = id;
  t.platform = platform;
  t.stack = pl::model::Stack(stack);
  return t;
}

// The last two fields stay at zero and empty, so expectations built on these artifacts can rest
// only on path, kind and platform.
pl::model::Artifact artifact(const fs::path& path, std::string kind, Platform platform = Platform::mac_o_s) {
  return pl::model::Artifact{path, std::move(kind), platform, 0, std::nullopt};
}

// Members are initialised in the order they are declared, and root, app and the store path all
// derive from dir, so dir has to stay first. Destruction runs the other way, which closes ctx
// while the folder still exists.
struct Library : ::testing::Test {
  testkit::TempDir dir;
  fs::path root = dir / "R";
  fs::path app = root / "build/Notes.app";
  pl::model::Product product;
  // The store sits next to R and not inside it, so files a test writes in the project never mix
  // with the store's own.
  pl::Context ctx = std::move(*pl::Context::open_for_tests(dir / "store"));

  // The product starts without a version and without a bundle id. Several tests depend on that gap
  // to show where the values come from when the product has none. The app is not created here,
  // only its parent root.
  void SetUp() override {
    fs::create_directories(root);
    product.id = "notes";
    product.name = "Notes";
    product.root = root;
    product.added = "2026-01-01T00:00:00Z";
    product.targets = {target("mac", Platform::mac_o_s)};
    save();
  }
  // ASSERT_TRUE returns from the enclosing function, so this must be void. A failed save is
  // reported, but the calling test goes on.
  void save() { ASSERT_TRUE(ctx.store.save_product(product)); }
  // Writes the two files a test needs for a bundle: the Info.plist that version and identifier are
  // read from, and an executable whose bytes matter to the digest.
  void make_app(const fs::path& at, const std::string& plist = kPlist) {
    write_file(at / "Contents/Info.plist", plist);
    write_file(at / "Contents/MacOS/Notes", "bin");
  }
  // A finished build job of the form real builds leave.
  std::string record_build(bool ok, std::vector<pl::model::Artifact> artifacts, std::string target_id = "mac",
                           std::optional<std::string> version = std::nullopt) {
    return testkit::record_build(ctx, product.id, target_id, ok, std::move(artifacts), std::move(version));
  }
  // Folds both outcomes into one string, so a test compares a single value: the error's display
  // text, or "prepared" when there was no refusal.
  std::string refusal(const PackageRequest& request, Wording wording = Wording::app) {
    auto p = start::prepare(ctx, product.id, request, wording);
    return p ? std::string("prepared") : p.error().display();
  }
  // Sets only the format. With no input in the request, prepare has to find one among the recorded
  // builds.
  static PackageRequest req(std::string format) {
    PackageRequest r;
    r.format = std::move(format);
    return r;
  }
};

// Each record filed here stays for the following steps, and every expectation is about the newest
// one that counts at that point. Moving a step changes what the later ones see.
TEST_F(Library, NothingBuiltFailedAndGoneInEachWording) {
  EXPECT_EQ(refusal(req("dmg")), "Nothing built yet: build Notes first.");
  EXPECT_EQ(refusal(req("dmg"), Wording::cli), "Nothing built yet: build Notes first (portlark build notes).");
  EXPECT_EQ(refusal(req("dmg"), Wording::mcp), "Nothing built yet: build Notes first, with the build tool.");
  // The check for a build can also be called on its own, and gives the same text for zip as
  // prepare gives for dmg.
  EXPECT_EQ(start::ensure_built(ctx, "notes", req("zip"), Wording::app).error().display(),
            "Nothing built yet: build Notes first.");

  // A succeeded build, then a failed one: the newest finished build counts.
  make_app(app);
  record_build(true, {artifact(app, "app")});
  record_build(false, {});
  // The app of the earlier, successful build is still on disk, yet it is not used: there is no
  // fallback past a newer failure.
  EXPECT_EQ(refusal(req("dmg")), "The last build of Notes failed: fix it and build again.");
  EXPECT_EQ(refusal(req("dmg"), Wording::mcp),
            "The last build of Notes failed: fix it and build again with the build tool.");

  // A build of a target the format does not package is passed over.
  record_build(true, {artifact(root / "other", "file")}, "win");
  EXPECT_EQ(refusal(req("dmg")), "The last build of Notes failed: fix it and build again.");

  // Built files that are gone, in each wording's hint.
  record_build(true, {artifact(dir / "gone.app", "app")});
  EXPECT_EQ(refusal(req("dmg")), "The built files of Notes are gone (moved or deleted): build again.");
  EXPECT_EQ(refusal(req("dmg"), Wording::cli),
            "The built files of Notes are gone (moved or deleted): build again (portlark build notes).");
  EXPECT_EQ(refusal(req("dmg"), Wording::mcp),
            "The built files of Notes are gone (moved or deleted): build again with the build tool.");
  // A successful build that lists no artifacts reads as nothing built, not as files that are gone.
  record_build(true, {});
  EXPECT_EQ(refusal(req("dmg")), "Nothing built yet: build Notes first.");

  // A build made for another version (a new tag since) is not taken for the current one.
  make_app(app);
  // From here the product has a version of its own, which is what a build's recorded version is
  // compared with.
  product.version = "0.2.0";
  save();
  struct Case {
    std::optional<std::string> built_for;
    std::string refusal;
  };
  // An empty version and an absent one differ. Against 0.2.0, "0.1.0" and "" are both refused,
  // each with its own text, while an equal version and a record holding no version at all are
  // accepted.
  for (const Case& c : std::vector<Case>{
           {"0.1.0", "The newest build of Notes was made for version 0.1.0, and Notes is now at version 0.2.0: build "
                     "again (portlark build notes)."},
           {"", "The newest build of Notes was made without a version, and Notes is now at version 0.2.0: build "
                "again (portlark build notes)."},
           {"0.2.0", "prepared"},
           {std::nullopt, "prepared"},  // a record from before builds kept their version
       }) {
    // Each pass files a newer successful record, so the case's own build is the one judged and not
    // that of the pass before.
    record_build(true, {artifact(app, "app")}, "mac", c.built_for);
    EXPECT_EQ(refusal(req("zip"), Wording::cli), c.refusal) << c.built_for.value_or("none");
  }
}

// An unfinished build that is newer than a successful one neither blocks packaging nor hides the
// older result.
TEST_F(Library, ARunningBuildIsPassedOver) {
  make_app(app);
  record_build(true, {artifact(app, "app")});
  auto live = ctx.jobs->spawn_with(product.id, jobs::JobKind::build, "Build", false,
                                   pl::json::Value::object({{"target_id", "mac"}}),
                                   [](jobs::JobCtx job) -> pl::Result<jobs::JobOutput> {
                                     // Keeps the job unfinished while the expectation below runs.
                                     // The 60 seconds are only an upper limit; the cancel ends the
                                     // wait sooner.
                                     job.token().wait_until(pl::clock::steady_now() + std::chrono::seconds(60));
                                     return std::unexpected(pl::msg("stopped"));
                                   });
  ASSERT_TRUE(live);
  EXPECT_EQ(refusal(req("dmg")), "prepared");
  // Cancelling only asks the job to stop. Waiting for it keeps its thread from outliving the
  // context and the folder of the fixture.
  ctx.jobs->cancel_local(live->id);
  ctx.jobs->wait(live->id);
}

TEST_F(Library, TheAppGivesVersionAndIdentifierTheProductLacks) {
  make_app(app);
  // The text file is listed first and is never written to disk, so the app is chosen by what it is
  // and not by its place in the list.
  record_build(true, {artifact(root / "notes.txt", "file"), artifact(app, "bundle")});
  auto p = start::prepare(ctx, "notes", req("dmg"), Wording::app);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->input, app);
  // The product has no version or bundle id yet, so both values come from the Info.plist that
  // make_app wrote.
  EXPECT_EQ(p->version, "1.2.0");
  EXPECT_EQ(p->bundle_id, "com.example.notes");
  // The folder and the file name differ in their version: the folder says dev because the product
  // itself has none, while the file name carries the 1.2.0 read from the app.
  EXPECT_EQ(p->out_dir, root / "dist/portlark/dev");
  EXPECT_EQ(p->output, root / "dist/portlark/dev/Notes 1.2.0.dmg");
  // The request named no disk image layout, yet a dmg comes back with one filled in, its volume
  // named after the product.
  ASSERT_TRUE(p->dmg);
  EXPECT_EQ(p->dmg->volume_name, "Notes");

  // The product's own version wins; a blank volume name becomes the name.
  product.version = "2.0.0";
  product.bundle_id = "com.example.mine";
  save();
  // Starts from the layout the store gives for this product and changes one field, so the rest of
  // the layout stays valid.
  auto layout = *start::dmg_layout(ctx.store, "notes");
  layout.volume_name = "  ";
  PackageRequest with_layout = req("dmg");
  with_layout.dmg = layout;
  // A given folder replaces the whole default path, including its version part. The file name is
  // still composed from product name and version.
  with_layout.out_dir = dir / "out";
  // The build was recorded without a version, so giving the product 2.0.0 afterwards does not make
  // it outdated.
  p = start::prepare(ctx, "notes", with_layout, Wording::app);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->version, "2.0.0");
  EXPECT_EQ(p->bundle_id, "com.example.mine");
  EXPECT_EQ(p->output, dir / "out/Notes 2.0.0.dmg");
  EXPECT_EQ(p->dmg->volume_name, "Notes");
}

TEST_F(Library, ZipTakesACommandLineFileThatDmgRefuses) {
  // Added next to the mac target, not in its place, so dmg still has a target it could package and
  // is refused for the missing build alone.
  product.targets.push_back(target("tool", Platform::cli));
  save();
  write_file(root / "bin/notes", "x");
  record_build(true, {artifact(root / "bin/notes", "binary", Platform::cli)}, "tool");
  auto zip = start::prepare(ctx, "notes", req("zip"), Wording::app);
  ASSERT_TRUE(zip) << zip.error().display();
  EXPECT_EQ(zip->input, root / "bin/notes");
  // A bare executable has no Info.plist to read and the product has no version, so the name falls
  // back to "dev".
  EXPECT_EQ(zip->version, "dev");
  EXPECT_EQ(zip->output, root / "dist/portlark/dev/Notes dev.zip");
  // For "dmg" the tool's build is not a macOS target's, and nothing else was built.
  EXPECT_EQ(refusal(req("dmg")), "Nothing built yet: build Notes first.");
}

// The product is replaced step by step and saved before each expectation. No build is ever
// recorded, so every refusal here comes before a build would be needed or is about the given
// input.
TEST_F(Library, RefusalsOfProductFormatAndInput) {
  PackageRequest missing = req("zip");
  // A given input is checked on disk, and the message names the full path.
  missing.input = dir / "nowhere.app";
  EXPECT_EQ(refusal(missing), "not found: " + (dir / "nowhere.app").string());
  // The product has only a mac target here, so exe counts as unknown. The expected text is taken
  // from the function that words it, so this pins which message is used and not its wording.
  EXPECT_EQ(refusal(req("exe")), pl::package::formats::unknown_format_message(product, "exe"));

  product.targets = {target("win", Platform::windows, pl::model::Stack::electron)};
  product.stacks = {pl::model::Stack(pl::model::Stack::electron)};
  save();
  // With a Windows target the same format is known, and the refusal turns to the host instead. The
  // text holds where the tests run on a system other than Windows.
  EXPECT_EQ(refusal(req("exe")), "Needs Windows or a Windows CI runner.");

  product.targets = {target("ext", Platform::browser_extension)};
  save();
  auto xpi = refusal(req("xpi"));
  // Only the beginning is compared. The expectation needs a machine without web-ext.
  EXPECT_TRUE(xpi.starts_with("web-ext is not installed.")) << xpi;

  product.targets = {target("site", Platform::web, pl::model::Stack::vite)};
  save();
  // With nothing but a web target, the answer is about the product being a website, whichever
  // format was asked for here.
  EXPECT_EQ(refusal(req("dmg")), pl::package::formats::kWebsite);

  // The web target is still there, so this message shows that the product's source is judged
  // before its targets.
  product.source = pl::model::Source(pl::model::Source::Artifact{dir / "Notes.dmg"});
  save();
  EXPECT_EQ(refusal(req("dmg")), "Notes is a ready-made file: publish it as it is, there is nothing to package.");
}

TEST_F(Library, AGivenInputNeedsNoBuildAndNotarizingIsForMacPackagesOnly) {
  make_app(dir / "Given.app");
  PackageRequest given = req("pkg");
  // No build is recorded in this test and the app lies outside the project root, yet prepare
  // succeeds because the request names its input.
  given.input = dir / "Given.app";
  auto p = start::prepare(ctx, "notes", given, Wording::app);
  ASSERT_TRUE(p) << p.error().display();
  // The version comes from the given app's Info.plist, while the output still goes below the
  // product's root.
  EXPECT_EQ(p->output, root / "dist/portlark/dev/Notes 1.2.0.pkg");
  // The layout belongs to disk images; for a pkg it stays empty.
  EXPECT_FALSE(p->dmg);
}

// The digest is pinned when the request is filed, and the job may start much later. This test
// changes the app between those two moments, after start_package has already accepted it, so only
// a check made by the running job can notice.
TEST_F(Library, TheJobChecksThePinAgainOnceItHasASlot) {
  make_app(app);
  record_build(true, {artifact(app, "app")});
  PackageRequest request = req("zip");
  request.sign_identity = "Developer ID Application: X (AB12CD34EF)";
  request.notarize = pl::package::NotaryAuth(pl::package::KeychainProfile{"p"});
  // Filing comes first because the approval needs a request to decide on; its id then ties the
  // later start to that decision.
  auto filed = start::request_notarize_once(ctx, "notes", request, pl::approvals::Requester::app);
  ASSERT_TRUE(filed) << filed.error().display();
  ASSERT_TRUE(ctx.approvals.decide(filed->request.id, true));

  // Both run slots are taken, so the packaging job waits in the queue.
  auto hold = [&] {
    return *ctx.jobs->spawn_with(std::nullopt, jobs::JobKind::other, "Hold", true, nullptr,
                                 [](jobs::JobCtx job) -> pl::Result<jobs::JobOutput> {
                                   job.token().wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
                                   return jobs::JobOutput{};
                                 });
  };
  const auto first = hold();
  const auto second = hold();
  // The second hold was filed last, so once it is running both slots are in use. Starting the
  // package job earlier could let it run before the app is changed.
  ASSERT_TRUE(testkit::wait_until([&] { return ctx.jobs->get(second.id)->state == jobs::JobState::running; }));
  // The approved request is sent again with only the approval's id added.
  request.approval_id = filed->request.id;
  auto job = start::start_package(ctx, "notes", request);
  ASSERT_TRUE(job) << job.error().display();
  // The job's kind follows from the notarize part of the request, although its title speaks of
  // packaging.
  EXPECT_EQ(job->kind, jobs::JobKind::notarize);
  EXPECT_EQ(job->title, "Package Notes as ZIP");
  auto waiting = *ctx.approvals.get(filed->request.id);
  // Starting does not use the approval up. While the job waits, the approval stays approved and
  // already carries the job's id.
  EXPECT_EQ(waiting.state, pl::approvals::ApprovalState::approved);
  EXPECT_EQ(waiting.job_id, job->id);

  // This must come before the holds are cancelled: with a slot free, the job could read the old
  // bytes and pass.
  write_file(app / "Contents/MacOS/Notes", "rebuilt");
  ctx.jobs->cancel_local(first.id);
  ctx.jobs->cancel_local(second.id);
  auto end = ctx.jobs->wait(job->id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, jobs::JobState::failed);
  // The job fails with the path and the reason, and the approval below ends as failed with it, so
  // it does not stay approved.
  EXPECT_EQ(end->error, app.string() + " changed after approval (a newer build or another edit): nothing was sent to "
                                       "Apple. Ask again");
  EXPECT_EQ(ctx.approvals.get(filed->request.id)->state, pl::approvals::ApprovalState::failed);
}

// newest_build returns the first match in list order, so it relies on the records being sorted
// newest first.
TEST(NewestBuild, FinishedBuildsOfWantedTargetsOnly) {
  auto rec = [](jobs::JobKind kind, jobs::JobState state, std::optional<std::string> target) {
    jobs::JobRecord r;
    r.kind = kind;
    r.state = state;
    // The id repeats the target, or says "none", so an expectation can tell which record was
    // returned.
    r.id = target.value_or("none");
    if (target) r.data = pl::json::Value::object({{"target", *target}});
    return r;
  };
  using K = jobs::JobKind;
  using S = jobs::JobState;
  // For mac the search passes over a running build, a package job and a failed build of win, and
  // stops at the fourth record.
  const std::vector<jobs::JobRecord> records = {rec(K::build, S::running, "mac"), rec(K::package, S::succeeded, "mac"),
                                                rec(K::build, S::failed, "win"), rec(K::build, S::succeeded, "mac")};
  const std::vector<std::string> mac = {"mac"};
  EXPECT_EQ(start::newest_build(records, mac)->state, S::succeeded);
  // An empty list of targets means no filter, so the failed win build, the first finished build of
  // all, is returned.
  EXPECT_EQ(start::newest_build(records, {})->state, S::failed);
  const std::vector<jobs::JobRecord> untagged = {rec(K::build, S::failed, std::nullopt)};
  // A record that names no target counts for any wanted target.
  EXPECT_EQ(start::newest_build(untagged, mac)->id, "none");
  // The first three records hold no finished mac build, so the result is empty.
  EXPECT_FALSE(start::newest_build(std::span(records).first(3), mac));
}

// Two kinds of missing are kept apart: no value at all when there is no readable dictionary, and a
// value with both fields empty when the dictionary lacks usable text.
TEST(AppVersion, TextValuesOnly) {
  testkit::TempDir t;
  EXPECT_FALSE(start::app_version(t / "None.app"));
  // The version is an integer and not a string, so it is left out instead of being turned into
  // "3". The identifier key is absent, which empties the second field.
  write_file(t / "A.app/Contents/Info.plist",
             R"(<plist><dict><key>CFBundleShortVersionString</key><integer>3</integer></dict></plist>)");
  EXPECT_EQ(start::app_version(t / "A.app"), (start::AppVersion{std::nullopt, std::nullopt}));
  // Well-formed, but the top element is an array, so there is nothing to look keys up in.
  write_file(t / "B.app/Contents/Info.plist", "<plist><array/></plist>");
  EXPECT_FALSE(start::app_version(t / "B.app"));
}

// The first fitting artifact in list order wins, whether it is a ZIP file or a folder holding
// manifest.json.
TEST(ExtensionArtifact, ZipFileOrFolderWithManifest) {
  testkit::TempDir t;
  fs::create_directories(t / "bare");
  write_file(t / "ext/manifest.json", "{}");
  write_file(t / "ext.zip", "z");
  write_file(t / "EXT.ZIP", "z");
  const auto be = Platform::browser_extension;
  // Entry by entry: a folder without a manifest, a ZIP whose suffix is in capitals, a ZIP for the
  // wrong platform, then the two that fit. The full list therefore gives ext.zip, the last entry
  // alone gives the folder, and the first three give nothing.
  const std::vector<pl::model::Artifact> a = {artifact(t / "bare", "dir", be), artifact(t / "EXT.ZIP", "zip", be),
                                              artifact(t / "ext.zip", "zip", Platform::mac_o_s),
                                              artifact(t / "ext.zip", "zip", be), artifact(t / "ext", "dir", be)};
  EXPECT_EQ(start::extension_artifact(a), t / "ext.zip");
  EXPECT_EQ(start::extension_artifact(std::span(a).last(1)), t / "ext");
  EXPECT_FALSE(start::extension_artifact(std::span(a).first(3)));
}

TEST(DefaultFormat, FirstMakableRowOrWhyNone) {
  pl::model::Product p;
  p.id = "notes";
  p.name = "Notes";
  // The path does not exist: choosing a format looks at the targets and stacks, so no project is
  // needed on disk.
  p.root = "/nonexistent/notes";
  namespace formats = pl::package::formats;
  EXPECT_EQ(formats::default_format(p).error().display(),
            "Notes has no build target that makes something to package. Give it one: portlark target add notes --run "
            "\"<command>\" (an agent: add_build_target), or add a ready-made file.");
  // Having no target is not the same as needing no package, so this stays empty although
  // default_format fails.
  EXPECT_FALSE(formats::needs_no_package(p));

  p.targets = {target("site", Platform::web, pl::model::Stack::vite)};
  EXPECT_EQ(formats::default_format(p).error().display(), formats::kWebsite);
  EXPECT_EQ(formats::needs_no_package(p), std::string(formats::kWebsite));
  // One packagable target is enough to lift the website answer, even with the web target still
  // listed first.
  p.targets.push_back(target("mac", Platform::mac_o_s));
  const auto rows = formats::formats_for(p);
  // Which formats can be made depends on the machine running the tests, so the expected id is
  // worked out as the first row with host_ok instead of being written down.
  const auto makable = std::ranges::find_if(rows, [](const auto& row) { return row.host_ok; });
  ASSERT_NE(makable, rows.end());
  EXPECT_EQ(formats::default_format(p)->id, makable->id);
  EXPECT_FALSE(formats::needs_no_package(p));

  p.targets = {target("crate", Platform::package, pl::model::Stack::rust_crate)};
  const std::string registry =
      "Notes is a registry package: building it already makes the file that is published (cargo package, npm "
      "pack...). Publish it as it is.";
  EXPECT_EQ(formats::needs_no_package(p), registry);
  // A crate may still have format rows, in which case default_format can answer otherwise. The
  // text is compared only where there are none.
  if (formats::formats_for(p).empty()) {
    EXPECT_EQ(formats::default_format(p).error().display(), registry);
  }

  p.targets = {target("win", Platform::windows, pl::model::Stack::electron)};
  p.stacks = {pl::model::Stack(pl::model::Stack::electron)};
  // Rows exist but none can be made on this host, so the error lists their ids instead of claiming
  // there is nothing to package.
  EXPECT_EQ(formats::default_format(p).error().display(),
            "Notes can only be packaged on another system here (exe, msi, msix). Portlark can prepare the command; "
            "run it on Windows or Linux, or in CI.");
}

// The requester changes only the advice at the end of a message, while the identity decides which
// problem is named. An empty result means no problem.
TEST(IdentityProblem, EachRequestersWords) {
  pl::model::Product p;
  p.id = "notes";
  p.name = "Notes";
  using R = pl::approvals::Requester;
  struct Case {
    std::optional<std::string> identity;
    R requester;
    std::optional<std::string> problem;
  };
  // Blanks are trimmed before judging: two spaces count as none chosen, and " - " as ad hoc. The
  // Developer ID prefix must match in case, so the lower-case one is refused. Forty hexadecimal
  // digits are accepted as a certificate fingerprint without any name.
  const std::vector<Case> cases = {
      {std::nullopt, R::app,
       "Notarizing needs the app signed with a Developer ID Application identity, and none is chosen for Notes. "
       "Choose one in Settings, Signing."},
      // An agent is told the person's own command where the window is not on this machine.
      {"  ", R::mcp,
       "Notarizing needs the app signed with a Developer ID Application identity, and none is chosen for Notes. "
       "Choose one (the person runs portlark signing notes --identity \"Developer ID Application: ...\")."},
      {" - ", R::cli,
       "Notes is signed ad hoc, which Apple does not notarize. Choose a Developer ID Application identity with "
       "portlark signing notes --identity \"Developer ID Application: ...\"."},
      {"Apple Development: Ann (AB12CD34EF)", R::app,
       "\"Apple Development: Ann (AB12CD34EF)\" is not a Developer ID Application identity, which is what Apple "
       "notarizes. Choose one in Settings, Signing."},
      {"developer id application: lower", R::app,
       "\"developer id application: lower\" is not a Developer ID Application identity, which is what Apple "
       "notarizes. Choose one in Settings, Signing."},
      {"Developer ID Application: Ann (AB12CD34EF)", R::app, std::nullopt},
      {std::string(40, 'A'), R::app, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(start::notarize_identity_problem(c.identity, p, c.requester), c.problem) << c.identity.value_or("(none)");
  // Without a fingerprint the Keychain is never asked.
  EXPECT_EQ(start::notarize_identity_check(std::string("-"), p, R::app),
            start::notarize_identity_problem(std::string("-"), p, R::app));
}

TEST(VerifyInputUnchanged, PinnedDigestOfFileOrFolder) {
  testkit::TempDir t;
  write_file(t / "A.app/Contents/MacOS/A", "one");
  pl::approvals::Approval a;
  // With no input there is nothing to compare, so an approval without a pin passes.
  EXPECT_TRUE(start::verify_input_unchanged(a, std::nullopt));
  // Once there is an input, a missing pin is itself a refusal and is not read as unchanged.
  EXPECT_EQ(start::verify_input_unchanged(a, t / "A.app").error().display(),
            "this notarize request did not pin the app it approved; nothing was sent to Apple. Ask again");
  a.payload = pl::json::Value::object({{"input_sha256", *start::input_sha256(t / "A.app")}});
  EXPECT_TRUE(start::verify_input_unchanged(a, t / "A.app"));
  // Both texts are three bytes long and the file lies deep in the bundle, so neither a size
  // comparison nor a look at the top folder would notice this edit.
  write_file(t / "A.app/Contents/MacOS/A", "two");
  EXPECT_EQ(start::verify_input_unchanged(a, t / "A.app").error().display(),
            (t / "A.app").string() +
                " changed after approval (a newer build or another edit): nothing was sent to Apple. Ask again");
  // A missing input gets its own message, because the person has to build again and not just ask
  // again.
  fs::remove_all(t / "A.app");
  EXPECT_EQ(start::verify_input_unchanged(a, t / "A.app").error().display(),
            (t / "A.app").string() +
                " is gone (moved or deleted): nothing was sent to Apple. Build it again and ask again");
  // A single file is pinned under the same key and checked by the same call as a folder.
  write_file(t / "f.zip", "z");
  a.payload = pl::json::Value::object({{"input_sha256", *start::input_sha256(t / "f.zip")}});
  EXPECT_TRUE(start::verify_input_unchanged(a, t / "f.zip"));
}

// Sets the modification time, without following a link, to the clock's now
// minus `seconds`.
void modified_ago(const fs::path& path, int64_t seconds) {
  // Reads the project's clock, so ages are exact when a fake clock is installed.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(pl::clock::now().time_since_epoch()).count();
  // The first entry is the access time and the second the modification time; both are set alike.
  struct timespec ts[2] = {{now - seconds, 0}, {now - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(Library, LeftoversOfInterruptedRunsOnly) {
  // With the fake clock standing still, the ages of 119 and 120 seconds set below stay exact
  // however slowly the test runs.
  pl::clock::FakeClock clock;
  pl::clock::set(&clock);
  // The clock is global, so it has to be put back even when an ASSERT leaves the test early. Being
  // declared after the clock, this object is destroyed first, and the global pointer never
  // outlives what it points to.
  struct Restore {
    ~Restore() { pl::clock::set(nullptr); }
  } restore;
  const fs::path out = dir / "out";
  const fs::path tmp = dir / "tmp";
  // Only the first two names are removed: a leading dot, eight lower-case hexadecimal digits, then
  // .partial with at most one extension after it. The others each miss a part: no .partial, no
  // digits, capital digits, two extensions, or no leading dot.
  for (const char* name : {".Notes 1.2.0.3f9a0c1d.partial.dmg", ".Notes.0123abcd.partial", ".notes", ".config.partial.bak",
                           ".Notes.0123ABCD.partial.dmg", ".Notes.0123abcd.partial.tar.gz", "Notes.0123abcd.partial.dmg"})
    write_file(out / name, "x");
  // The name fits the pattern, but it is a folder. In the output folder only files are cleared.
  fs::create_directories(out / ".Dir.0123abcd.partial");
  // In the temporary folder it is the other way round: only real folders are cleared, so the file
  // and the link below stay although they are old.
  fs::create_directories(tmp / "portlark-dmgOLD");
  fs::create_directories(tmp / "portlark-pkgNEW");
  fs::create_directories(tmp / "portlark-iconsOLD");
  write_file(tmp / "portlark-packageFILE", "x");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", tmp / "portlark-notarizeLINK");
  // The age limit is inclusive: 120 seconds is removed and 119 is kept, as it may belong to a run
  // that has just begun.
  modified_ago(tmp / "portlark-dmgOLD", 120);
  modified_ago(tmp / "portlark-pkgNEW", 119);
  // Old enough and a folder, yet it stays, because its name is not among the prefixes that are
  // cleared.
  modified_ago(tmp / "portlark-iconsOLD", 500);
  modified_ago(tmp / "portlark-packageFILE", 500);
  modified_ago(tmp / "portlark-notarizeLINK", 500);

  // Nothing is touched while a packaging job is live.
  auto live = ctx.jobs->spawn_with(std::nullopt, jobs::JobKind::notarize, "Hold", false, nullptr,
                                   [](jobs::JobCtx job) -> pl::Result<jobs::JobOutput> {
                                     // The deadline is taken from std::chrono, so the fake clock
                                     // installed above has no part in it.
                                     job.token().wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
                                     return jobs::JobOutput{};
                                   });
  ASSERT_TRUE(live);
  EXPECT_TRUE(start::packaging_live(*ctx.jobs));
  EXPECT_TRUE(start::clear_leftovers(*ctx.jobs, out, tmp).empty());
  ctx.jobs->cancel_local(live->id);
  // The job must have ended before the second call, or it would still count as live and nothing
  // would be removed.
  ctx.jobs->wait(live->id);

  auto removed = start::clear_leftovers(*ctx.jobs, out, tmp);
  // The order of directory listings is not fixed, so the result is sorted before it is compared.
  std::ranges::sort(removed);
  EXPECT_EQ(removed, (std::vector<fs::path>{out / ".Notes 1.2.0.3f9a0c1d.partial.dmg", out / ".Notes.0123abcd.partial",
                                            tmp / "portlark-dmgOLD"}));
  EXPECT_TRUE(fs::exists(tmp / "portlark-pkgNEW"));
  // The link's target is checked as well as the link: following it would have emptied a folder
  // elsewhere.
  EXPECT_TRUE(fs::exists(dir / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(tmp / "portlark-notarizeLINK"));
  EXPECT_TRUE(fs::exists(out / ".Dir.0123abcd.partial"));
}

}  // namespace
