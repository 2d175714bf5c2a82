// Preparing, starting and approving packaging runs on a store of the test's
// own, in this process: build records of the landed form, approval requests
// filed and decided, and pl-fake's Apple tools.
#include <gtest/gtest.h>

#include "fake_store_fixture.hpp"
#include "pl/approvals/approvals.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/notary/run.hpp"
#include "pl/package/start/notarize.hpp"
#include "pl/package/start/package.hpp"
#include "pl/package/start/prepare.hpp"
#include "testkit/build_record.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace start = pl::package::start;
namespace ap = pl::approvals;
using start::Wording;
using testkit::write_file;

const std::string kIdentity = "Developer ID Application: X (AB12CD34EF)";
// The outer JSON object is left open on purpose: only the notarize object is closed. A test adds
// "}" for a request without approval, or a comma, an approval_id and "}" for a start that names
// one.
const std::string kZipNotarized = R"({"format":"zip","sign_identity":")" + kIdentity +
                                  R"(","notarize":{"kind":"keychain_profile","value":"p"})";

// Parses a request from JSON. Text that does not parse is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and the test goes on with a default request.
start::PackageRequest request(const std::string& text) {
  auto r = pl::json::from_text<start::PackageRequest>(text);
  EXPECT_TRUE(r) << text;
  return r.value_or(start::PackageRequest{});
}

// Builds a product with one target. The caller must still save it in the store before any call can
// find it by id.
pl::model::Product product(std::string id, std::string name, const fs::path& root, pl::model::Platform platform,
                           pl::model::Stack::Kind stack) {
  pl::model::Product p;
  p.id = id;
  p.name = name;
  p.root = root;
  p.added = "2026-01-01T00:00:00Z";
  pl::model::Target t;
  // The build records of these tests name the target "mac" of "notes", so this id has to match the
  // one given to record_build.
  t.id = id == "notes" ? "mac" : "e";
  t.name = name;
  t.platform = platform;
  t.stack = pl::model::Stack(stack);
  p.targets = {t};
  return p;
}

// Members are set up in the order they are declared, and that order matters: root and app need the
// folder t, and the store is opened only after the environment of the fake tools is in place. They
// are destroyed in reverse, so ctx goes before scoped.
struct Packaging : FakeStore {
  fs::path root = t / "R";
  fs::path app = root / "build/Notes.app";
  testkit::ScopedEnv scoped{env()};
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));

  // Saves the product but records no build. Each test chooses the build state itself, and the
  // first test depends on starting with none.
  void SetUp() override {
    fs::create_directories(root);
    ASSERT_TRUE(ctx.store.save_product(
        product("notes", "Notes", root, pl::model::Platform::mac_o_s, pl::model::Stack::xcode)));
  }
  // The sentence a refused preparation ends with.
  std::string refusal(const std::string& text, Wording wording = Wording::app) {
    // Success gives the word "prepared" instead of an error, so a refusal that did not happen
    // shows up as a plain string mismatch.
    auto p = start::prepare(ctx, "notes", request(text), wording);
    return p ? std::string("prepared") : p.error().display();
  }
  // As with refusal(), a start that goes through yields text no expected sentence matches, here
  // with the id of the job it made.
  std::string start_refusal(const std::string& text) {
    auto job = start::start_package(ctx, "notes", request(text));
    return job ? "started " + job->id : job.error().display();
  }
  // Files without expecting success, unlike file() below. The requester can be chosen because the
  // advice in the error depends on who asked.
  std::string filing_refusal(const std::string& text, ap::Requester by = ap::Requester::app) {
    auto filed = start::file_notarize(ctx, "notes", request(text), by, std::nullopt);
    return filed ? "filed" : filed.error().display();
  }
  // Writes the bundle and records a successful build whose artifact points at it. Both are needed:
  // the record tells preparation what to package, and the files supply the version and the content
  // that is hashed.
  void built_app() {
    // The version here ends up in output names such as "Notes 1.2.0.dmg". There is no bundle
    // identifier in this list, so a prepared package has none either.
    write_file(app / "Contents/Info.plist",
               R"(<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.2.0</string></dict></plist>)");
    write_file(app / "Contents/MacOS/Notes", "bin");
    // The size 3 is the length of "bin", the content of the executable written above.
    testkit::record_build(ctx, "notes", "mac", true,
                          {pl::model::Artifact{app, "app", pl::model::Platform::mac_o_s, 3, std::nullopt}});
  }
  // Files a request that is expected to succeed and returns its id, or an empty string on failure.
  // The error is read only when the expectation fails, because the streamed message is not
  // evaluated otherwise.
  std::string file(const std::string& text) {
    auto filed = start::file_notarize(ctx, "notes", request(text), ap::Requester::app, std::nullopt);
    EXPECT_TRUE(filed) << filed.error().display();
    return filed ? filed->request.id : "";
  }
  // An unknown id gives a default Approval, so a comparison fails normally instead of reading an
  // empty result.
  ap::Approval approval(const std::string& id) const { return ctx.approvals.get(id).value_or(ap::Approval{}); }
  // The packaging and notarizing jobs of the store.
  size_t packaging_jobs() const {
    // Lists the jobs of all products with no practical limit and keeps two kinds, so other kinds
    // of job do not count. A count of zero shows that a refusal came before any job was made.
    return std::ranges::count_if(ctx.jobs->list(std::nullopt, SIZE_MAX), [](const pl::jobs::JobRecord& r) {
      return r.kind == pl::jobs::JobKind::package || r.kind == pl::jobs::JobKind::notarize;
    });
  }
};

// Takes one request through three build states: no build, a failed build and a successful one. The
// wording changes only the advice in the sentence, not the decision.
TEST_F(Packaging, PreparationRefusesInEachWordingUntilAnAppIsBuilt) {
  const std::string dmg = R"({"format":"dmg"})";
  EXPECT_EQ(refusal(dmg), "Nothing built yet: build Notes first.");
  EXPECT_EQ(refusal(dmg, Wording::cli), "Nothing built yet: build Notes first (portlark build notes).");
  EXPECT_EQ(refusal(dmg, Wording::mcp), "Nothing built yet: build Notes first, with the build tool.");
  // The same sentence can be had from the product alone, without a request.
  EXPECT_EQ(start::nothing_to_package(*ctx.store.product("notes"), Wording::cli).display(),
            "Nothing built yet: build Notes first (portlark build notes).");
  // The last argument marks the build as failed. A failed build gets a sentence of its own, so the
  // reader is not told that nothing was built.
  testkit::record_build(ctx, "notes", "mac", false);
  EXPECT_EQ(refusal(dmg), "The last build of Notes failed: fix it and build again.");
  EXPECT_EQ(start::ensure_built(ctx, "notes", request(dmg), Wording::mcp).error().display(),
            "The last build of Notes failed: fix it and build again with the build tool.");

  built_app();
  auto ok = start::prepare(ctx, "notes", request(dmg), Wording::app);
  ASSERT_TRUE(ok) << ok.error().display();
  // The request names no out_dir, so the package goes to the default folder under the product's
  // root.
  const fs::path out = root / "dist/portlark/dev";
  EXPECT_EQ(ok->input, app);
  EXPECT_EQ(ok->out_dir, out);
  EXPECT_EQ(ok->output, out / "Notes 1.2.0.dmg");
  EXPECT_EQ(ok->version, "1.2.0");
  EXPECT_EQ(ok->bundle_id, std::nullopt);
  EXPECT_EQ(ok->version_note, std::nullopt);
  EXPECT_TRUE(start::ensure_built(ctx, "notes", request(dmg), Wording::app));
  // Preparing and checking the build only look things up; neither may leave a job behind.
  EXPECT_EQ(packaging_jobs(), 0u);
}

// Goes through the refusals of a notarizing start one after another: no approval, one still
// pending, one for another action, an unknown one, a changed request, a changed app and a missing
// app. Each step changes one thing, so the sentence shows which check refused.
TEST_F(Packaging, ANotarizingStartNeedsItsApprovedUnchangedRequest) {
  built_app();
  EXPECT_EQ(start_refusal(kZipNotarized + "}"), "notarizing uploads to Apple and needs an approved request first");
  const std::string id = file(kZipNotarized + "}");
  // The same content as the filed request, now naming its approval. It is reused below, while the
  // approval and the app on disk change around it.
  const std::string with_id = kZipNotarized + R"(,"approval_id":")" + id + "\"}";
  EXPECT_EQ(start_refusal(with_id), "the notarize request is pending, not approved");
  // This approval is for the same product but for the action "build". It is also still undecided,
  // so the expected sentence shows that the action is checked before the state.
  auto build = ctx.approvals.request("notes", "build", pl::json::Value::object({{"target_id", "mac"}}), ap::Plan{},
                                     ap::Requester::app);
  ASSERT_TRUE(build);
  EXPECT_EQ(start_refusal(kZipNotarized + R"(,"approval_id":")" + build->id + "\"}"),
            "that approval is for something else");
  EXPECT_EQ(start_refusal(kZipNotarized + R"(,"approval_id":"ap-0000000000"})"), "not found: approval ap-0000000000");

  // From here on the request is approved, so the remaining refusals come from what is asked for
  // and from the app on disk.
  ASSERT_TRUE(ctx.approvals.decide(id, true));
  // The delimiter x is needed because the text holds a closing parenthesis followed by a quote,
  // after the identity, which would end an ordinary raw string there. The request differs from the
  // approved one only in the identity, Y instead of X.
  const std::string other = R"x({"format":"zip","sign_identity":"Developer ID Application: Y (AB12CD34EF)",)x"
                            R"("notarize":{"kind":"keychain_profile","value":"p"},"approval_id":")" + id + "\"}";
  EXPECT_EQ(start_refusal(other), "the request differs from what was approved; ask again");
  // The content goes from "bin" to "rebuilt", so the app no longer has the hash stored when the
  // request was filed. The request text is the approved one, and only the file check can refuse
  // it.
  write_file(app / "Contents/MacOS/Notes", "rebuilt");
  EXPECT_EQ(start_refusal(with_id),
            app.string() + " changed after approval (a newer build or another edit): nothing was sent to Apple. Ask again");
  fs::remove_all(app);
  EXPECT_EQ(start_refusal(with_id),
            app.string() + " is gone (moved or deleted): nothing was sent to Apple. Build it again and ask again");
  // Refused starts make no job and leave the approval approved, so it is not used up by an attempt
  // that never ran.
  EXPECT_EQ(packaging_jobs(), 0u);
  EXPECT_EQ(approval(id).state, ap::ApprovalState::approved);
}

TEST_F(Packaging, FilingTwiceAnswersTheWaitingRequest) {
  built_app();
  auto first = start::file_notarize(ctx, "notes", request(kZipNotarized + "}"), ap::Requester::app, std::nullopt);
  ASSERT_TRUE(first) << first.error().display();
  // The second filing comes from another requester. The waiting request is still reused, so who
  // asks is not part of what makes two requests the same.
  auto again = start::file_notarize(ctx, "notes", request(kZipNotarized + "}"), ap::Requester::cli, std::nullopt);
  ASSERT_TRUE(again) << again.error().display();
  const std::string id = first->request.id;
  EXPECT_FALSE(first->reused);
  EXPECT_EQ(again->request.id, id);
  EXPECT_TRUE(again->reused);
  const auto& payload = first->request.payload;
  std::vector<std::string> keys;
  // Collects the keys in stored order. The payload holds the fields of the request, unset ones
  // included, with the hash of the input added at the end.
  for (const auto& [k, v] : *payload.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "input", "sign_identity", "installer_identity", "entitlements",
                                            "notarize", "dmg", "out_dir", "approval_id", "input_sha256"}));
  EXPECT_EQ(*payload.find("input")->as_string(), app.string());
  // The payload is what gets approved, so it cannot name its own approval. The field is present
  // but null.
  EXPECT_TRUE(payload.find("approval_id")->is_null());
  // A SHA-256 hash is 32 bytes, written as 64 hex digits.
  EXPECT_EQ(payload.find("input_sha256")->as_string()->size(), 64u);
  EXPECT_EQ(pl::json::to_compact(again->request.payload), pl::json::to_compact(payload));
  auto filed = approval(id);
  EXPECT_EQ(filed.action, "notarize");
  EXPECT_EQ(filed.plan.files, std::vector<std::string>{app.string()});
  // A ZIP request must not open its notes with the sentence about building a package first, which
  // the disk image at the end of this test gets.
  EXPECT_TRUE(filed.plan.notes.empty() || !filed.plan.notes[0].starts_with("Portlark builds"));

  // A Ship run's request is always new and names its job; a changed app files anew.
  auto ship = start::file_notarize(ctx, "notes", request(kZipNotarized + "}"), ap::Requester::app,
                                   std::string("1797511746-4632dcf3"));
  ASSERT_TRUE(ship) << ship.error().display();
  const std::string compact = pl::json::to_compact(payload);
  // Drops the closing brace of the first payload and adds the job, so the two payloads may differ
  // in that last key and nothing else.
  EXPECT_EQ(pl::json::to_compact(ship->request.payload),
            compact.substr(0, compact.size() - 1) + R"(,"scenario_job":"1797511746-4632dcf3"})");
  // The first request is still waiting and asks for the same thing, yet it is not reused when a
  // scenario job is given.
  EXPECT_NE(ship->request.id, id);
  EXPECT_FALSE(ship->reused);
  // New content gives a new hash, so the waiting request no longer matches and filing makes
  // another one.
  write_file(app / "Contents/MacOS/Notes", "rebuilt");
  EXPECT_NE(file(kZipNotarized + "}"), id);

  // A disk image shows the package it will make, first among the notes.
  const std::string dmg_id = file(R"({"format":"dmg","sign_identity":")" + kIdentity +
                                  R"(","notarize":{"kind":"keychain_profile","value":"p"}})");
  // The image does not exist yet. The note gives the path it will have, made from the default
  // folder, the product name and the version.
  const fs::path dmg = root / "dist/portlark/dev/Notes 1.2.0.dmg";
  auto dmg_request = approval(dmg_id);
  // An assertion rather than an expectation, because the next check reads the first note and must
  // not run on an empty list.
  ASSERT_FALSE(dmg_request.plan.notes.empty());
  EXPECT_EQ(dmg_request.plan.notes[0], "Portlark builds " + dmg.string() + " first.");
}

TEST_F(Packaging, FilingRefusals) {
  built_app();
  // The identity "-" means ad hoc signing. It is refused at filing, so nobody is asked to approve
  // a run that Apple would turn down.
  EXPECT_EQ(filing_refusal(R"({"format":"zip","sign_identity":"-","notarize":{"kind":"keychain_profile","value":"p"}})"),
            "Notes is signed ad hoc, which Apple does not notarize. Choose a Developer ID Application identity in "
            "Settings, Signing.");
  EXPECT_EQ(filing_refusal(R"({"format":"zip"})"), "the request does not ask for notarization");
  // With no identity chosen at all, the advice for an MCP caller names the command a person has to
  // run instead of a place in Settings.
  EXPECT_EQ(filing_refusal(R"({"format":"zip","notarize":{"kind":"keychain_profile","value":"p"}})", ap::Requester::mcp),
            "Notarizing needs the app signed with a Developer ID Application identity, and none is chosen for Notes. "
            "Choose one (the person runs portlark signing notes --identity \"Developer ID Application: ...\").");
  // None of the three refusals may leave a request in the list.
  EXPECT_TRUE(ctx.approvals.list(false).empty());
}

TEST_F(Packaging, OnlyMacPackagesAreNotarized) {
  tools.fake("ditto");
  write_file(root / "ext/manifest.json", R"({"manifest_version":3})");
  ASSERT_TRUE(ctx.store.save_product(
      product("ext", "Ext", root, pl::model::Platform::browser_extension, pl::model::Stack::web_extension)));
  // No build is recorded for this product, yet it prepares: its input is the source folder that
  // holds the manifest.
  auto plain = start::prepare(ctx, "ext", request(R"({"format":"crx-zip"})"), Wording::app);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->input, root / "ext");
  // The same request with notarization added. Only that addition can cause the refusal.
  auto notarized = start::prepare(
      ctx, "ext", request(R"({"format":"crx-zip","notarize":{"kind":"keychain_profile","value":"p"}})"), Wording::app);
  ASSERT_FALSE(notarized);
  EXPECT_EQ(notarized.error().display(), "notarization applies to DMG, ZIP and PKG packages");
}

TEST_F(Packaging, AFingerprintIsLookedUpInTheKeychain) {
  // Fingerprints are 40 hex digits. They are in upper case here and in lower case in the faked
  // listing, so the lookup has to ignore case.
  const std::string dev = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::string apple_dev = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
  tools.fake("security",
             R"({"rules":[{"stdout":"  1) 0123456789abcdef0123456789abcdef01234567 \"Developer ID Application: X (AB12CD34EF)\"\n)"
             R"(  2) 89abcdef0123456789abcdef0123456789abcdef \"Apple Development: X (AB12CD34EF)\"\n     2 valid identities found\n"}]})");
  const auto notes = *ctx.store.product("notes");
  // No value means no objection: the fingerprint belongs to a Developer ID Application
  // certificate.
  EXPECT_EQ(start::notarize_identity_check(dev, notes, ap::Requester::app), std::nullopt);
  // This fingerprint is in the keychain but belongs to a certificate of the wrong type. The
  // message gives the certificate's name, which says more to the reader than the fingerprint asked
  // about.
  EXPECT_EQ(start::notarize_identity_check(apple_dev, notes, ap::Requester::cli),
            "\"Apple Development: X (AB12CD34EF)\" is not a Developer ID Application identity, which is what Apple "
            "notarizes. Choose one with portlark signing notes --identity \"Developer ID Application: ...\".");
  EXPECT_EQ(start::notarize_identity_check(std::string(40, 'e'), notes, ap::Requester::app),
            "The signing identity " + std::string(40, 'e') +
                " is not in the keyring of this computer. Choose another in Settings, Signing.");
  // This function has no objection to the very fingerprint that the check above refuses, so a
  // caller who needs the certificate's type has to use the check.
  EXPECT_EQ(start::notarize_identity_problem(apple_dev, notes, ap::Requester::app), std::nullopt);
}

TEST_F(Packaging, AnApprovedRunIsExecutedAndAFailedOneMarked) {
  built_app();
  tools.fake("codesign");
  tools.fake("spctl");
  tools.fake("ditto", R"({"rules":[{"zip":true}]})");
  // The submission is accepted at once, and the stapler rule without output lets the step after it
  // succeed.
  tools.fake("xcrun", R"({"rules":[{"when":{"prefix":["notarytool","submit"]},)"
                      R"("stdout":"{\"id\":\"abc-1\",\"status\":\"Accepted\",\"message\":\"Processing complete\"}\n"},)"
                      R"({"when":{"prefix":["stapler"]}}]})");
  // Starts the run with the given approval and waits for the job to end, so the state of the job
  // and of its approval can be read right afterwards.
  auto run = [&](const std::string& id) {
    auto job = start::start_package(ctx, "notes", request(kZipNotarized + R"(,"approval_id":")" + id + "\"}"));
    EXPECT_TRUE(job) << job.error().display();
    return job ? ctx.jobs->wait(job->id).value_or(pl::jobs::JobRecord{}) : pl::jobs::JobRecord{};
  };
  const std::string id = file(kZipNotarized + "}");
  ASSERT_TRUE(ctx.approvals.decide(id, true));
  auto done = run(id);
  EXPECT_EQ(done.state, pl::jobs::JobState::succeeded) << done.error.value_or("");
  EXPECT_EQ(done.summary, "Made Notes 1.2.0.zip");
  auto executed = approval(id);
  EXPECT_EQ(executed.state, ap::ApprovalState::executed);
  // A job id has 19 characters, as in "1797511746-4632dcf3": ten digits, a dash and eight hex
  // digits.
  EXPECT_EQ(executed.job_id.value_or("").size(), 19u);
  EXPECT_TRUE(fs::exists(root / "dist/portlark/dev/Notes 1.2.0.zip"));
  auto jobs = ctx.jobs->list(std::string("notes"), 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "Package Notes as ZIP");
  // The title speaks of packaging, but a run that notarizes is stored under the notarize kind.
  EXPECT_EQ(jobs[0].kind, pl::jobs::JobKind::notarize);

  // Apple refuses the next one: the job fails and so does its request.
  tools.fake("xcrun", R"({"rules":[{"when":{"prefix":["notarytool","submit"]},)"
                      R"("stdout":"{\"id\":\"abc-2\",\"status\":\"Invalid\",\"message\":\"bad\"}\n","exit":1},)"
                      R"({"when":{"prefix":["notarytool","log"]},"stdout":"{}"}]})");
  const std::string second = file(kZipNotarized + "}");
  // The first request has been executed, so filing the same content again must not return it. The
  // test stops here if it does, since the steps below need a fresh request to decide.
  ASSERT_NE(second, id);
  ASSERT_TRUE(ctx.approvals.decide(second, true));
  auto failed = run(second);
  EXPECT_EQ(failed.state, pl::jobs::JobState::failed);
  EXPECT_TRUE(failed.error);
  // The failure of the job must reach the approval as well, or the request would still look ready
  // to run.
  EXPECT_EQ(approval(second).state, ap::ApprovalState::failed);
}

// Two places are swept: the output folder for partial images, and the temporary folder for work
// folders that have grown old enough.
TEST_F(Packaging, ClearingLeftoversLooksInTheSystemsTemporaryFolder) {
  const fs::path o = t / "O";
  fs::create_directories(tmp / "portlark-dmgAAAAAA");
  fs::create_directories(tmp / "portlark-dmgBBBBBB");
  // The two folders differ only in age. The one at 100 is kept and the one at 130 is removed, so
  // the limit lies between them.
  testkit::touch_ago(tmp / "portlark-dmgAAAAAA", 100);
  testkit::touch_ago(tmp / "portlark-dmgBBBBBB", 130);
  // Only the first name has the full form of a partial image: a leading dot, eight hex digits and
  // ".partial.dmg". It is removed although it was just written, so age does not protect it. The
  // other two belong to someone else and must stay.
  for (const char* name : {".Notes 1.2.0.3f9a0c1d.partial.dmg", ".notes", ".config.partial.bak"}) write_file(o / name, "x");
  auto removed = start::clear_leftovers(*ctx.jobs, o, pl::package::notary::system_temp());
  // The order in which folders are read is not fixed, so the result is sorted before it is
  // compared.
  std::ranges::sort(removed);
  EXPECT_EQ(removed, (std::vector<fs::path>{o / ".Notes 1.2.0.3f9a0c1d.partial.dmg", tmp / "portlark-dmgBBBBBB"}));
  EXPECT_TRUE(fs::exists(tmp / "portlark-dmgAAAAAA"));
  EXPECT_TRUE(fs::exists(o / ".notes"));
  EXPECT_TRUE(fs::exists(o / ".config.partial.bak"));
}

}  // namespace
