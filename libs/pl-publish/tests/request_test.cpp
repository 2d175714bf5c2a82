// Filing publish requests on a temporary store with the scripted test kind.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/testing.hpp"
#include "pl/runner/own_pins.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace publish = pl::publish;
namespace fs = std::filesystem;
namespace json = pl::json;
using pl::approvals::Requester;
using pl::jobs::JobKind;
using pl::jobs::JobRecord;
using pl::jobs::JobState;
using pl::model::Artifact;
using pl::model::DestinationConfig;

Artifact art(fs::path path, std::string kind = "zip", uint64_t size = 0) {
  Artifact a;
  a.path = std::move(path);
  a.kind = std::move(kind);
  a.platform = pl::model::Platform::web;
  a.size = size;
  return a;
}

DestinationConfig dest(std::string kind, std::map<std::string, std::string> settings) {
  DestinationConfig c;
  c.kind = std::move(kind);
  c.label = "Pages";
  c.settings = std::move(settings);
  return c;
}

struct Request : ::testing::Test {
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  pl::model::Product product;

  void SetUp() override {
    publish::testing::install();
    product.id = "acme";
    product.name = "Acme";
    product.root = t / "acme";
    product.added = "2024-01-01T00:00:00Z";
    fs::create_directories(product.root);
    destination({});
  }
  // Destination 0: a destination labelled Pages, of the test kind unless said otherwise.
  void destination(std::map<std::string, std::string> settings, std::string kind = "test-kind") {
    product.destinations = {dest(std::move(kind), std::move(settings))};
    ASSERT_TRUE(ctx.store.save_product(product));
  }
  Artifact file(const std::string& name, std::string_view bytes = "zip") {
    testkit::write_file(t / name, bytes);
    return art(t / name, "zip", bytes.size());
  }
  pl::Result<publish::Filed> file_it(std::string_view version, std::vector<Artifact> files, std::string notes = "",
                                     std::vector<std::string> extra = {},
                                     std::optional<std::string> target = std::nullopt, size_t index = 0) {
    const pl::model::Product read = PL_TRY(ctx.store.product("acme"));
    return publish::request_publish_with(ctx, read, index, version, std::move(files), std::move(notes),
                                         Requester::cli, std::move(extra), std::move(target));
  }
  static publish::PublishInput payload(const pl::approvals::Approval& a) {
    return *json::from_value<publish::PublishInput>(a.payload);
  }
  // The stored product as JSON, to see that filing changed nothing.
  std::string stored() { return json::to_compact(*ctx.store.product("acme")); }
  size_t filed_count() { return ctx.approvals.list(false).size(); }
  static std::string error_of(const pl::Result<publish::Filed>& r) { return r ? "filed" : r.error().display(); }
  // A finished job of the product made through the job manager.
  void job(JobKind kind, std::vector<Artifact> files, json::Value data) {
    auto spawned = ctx.jobs->spawn_with("acme", kind, "Job", false, json::Value(), [=](pl::jobs::JobCtx) {
      return pl::Result<pl::jobs::JobOutput>(pl::jobs::JobOutput{std::nullopt, files, data});
    });
    ASSERT_TRUE(spawned);
    auto done = ctx.jobs->wait(spawned->id);
    ASSERT_TRUE(done && done->state == JobState::succeeded);
  }
};

TEST_F(Request, FilesOnceAndReturnsTheWaitingRequest) {
  auto first = file_it(" vv1.2.0 ", {file("a.zip")}, "notes");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_FALSE(first->already_waiting);
  const auto& a = first->request;
  EXPECT_EQ(a.action, "publish");
  EXPECT_EQ(a.product_id, "acme");
  EXPECT_EQ(a.requested_by, Requester::cli);
  auto input = payload(a);
  EXPECT_EQ(input.version, "1.2.0");
  ASSERT_EQ(input.artifacts.size(), 1u);
  ASSERT_TRUE(input.artifacts[0].sha256);
  EXPECT_EQ(input.artifacts[0].sha256->size(), 64u);
  EXPECT_EQ(json::to_compact(input.product), stored());
  EXPECT_EQ(input.config, product.destinations[0]);
  EXPECT_EQ(input.notes, "notes");
  EXPECT_FALSE(input.work_dir);
  EXPECT_EQ(a.plan.notes, std::vector<std::string>{std::string(publish::testing::kNote)});
  EXPECT_FALSE(a.plan.release_notes);

  auto again = file_it("1.2.0", {file("a.zip")}, "other notes", {"an extra note"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_waiting);
  EXPECT_EQ(again->request.id, a.id);
  EXPECT_EQ(filed_count(), 1u);

  // Other bytes make another publish; so does the same once the first is decided.
  auto changed = file_it("1.2.0", {file("a.zip", "other")});
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->already_waiting);
  ASSERT_TRUE(ctx.approvals.decide(changed->request.id, false));
  auto after = file_it("1.2.0", {file("a.zip", "other")});
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->already_waiting);
  EXPECT_EQ(filed_count(), 3u);
}

// The destination changed after the filing read it (its waiting requests
// withdrawn already): nothing is filed for the form that is gone.
TEST_F(Request, ADestinationChangedMeanwhileFilesNothing) {
  const pl::model::Product read = *ctx.store.product("acme");
  destination({{"mode", "other"}});
  auto r = publish::request_publish_with(ctx, read, 0, "1.0.0", {file("a.zip")}, "", Requester::cli, {}, std::nullopt);
  EXPECT_EQ(error_of(r), "Pages was changed while this request was being filed, so nothing was filed. Ask again to "
                         "publish with its settings as they are now.");
  EXPECT_EQ(filed_count(), 0u);
  EXPECT_TRUE(file_it("1.0.0", {file("a.zip")})) << "read again, it files";
}

// Two destinations of one kind and label are told apart in the plan by where they send to.
TEST(ToldApart, WhereSameKindDestinationsSend) {
  pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
  const auto d = [](std::string kind, std::string label, std::map<std::string, std::string> settings) {
    return DestinationConfig{std::move(kind), std::move(label), std::move(settings), "", pl::model::Channel::stable};
  };
  struct Case {
    std::vector<DestinationConfig> list;
    size_t index;
    std::optional<std::string> apart;
  };
  const Case cases[] = {
      {{d("npm", "npm (swpkg)", {}), d("npm", "npm (swpkg)", {{"registry", "http://127.0.0.1:4873"}})},
       0,
       "registry.npm.example"},
      {{d("npm", "npm (swpkg)", {}), d("npm", "npm (swpkg)", {{"registry", "http://127.0.0.1:4873"}})},
       1,
       "127.0.0.1:4873"},
      {{d("server", "Web", {{"host", "a.example"}, {"path", "/srv"}}),
        d("server", "Web", {{"host", "b.example"}, {"path", "/srv"}})},
       1,
       "b.example"},
      {{d("server", "Web", {{"host", "a.example"}, {"path", "/srv/a"}}),
        d("server", "Web", {{"host", "a.example"}, {"path", "/srv/b"}})},
       0,
       "/srv/a"},
      {{d("this-mac", "Here", {}), d("this-mac", "Here", {})}, 1, "destination 1"},
      {{d("this-mac", "Here", {}), d("this-mac", "There", {})}, 0, std::nullopt},
      {{d("this-mac", "Here", {}), d("server", "Here", {{"host", "a.example"}})}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    pl::model::Product p;
    p.destinations = c.list;
    EXPECT_EQ(publish::told_apart(p, c.index), c.apart) << c.list[c.index].kind << " " << c.index;
  }
  pl::publish::hosts::set_npm_public_for_tests(std::nullopt);
}

TEST_F(Request, Versions) {
  const Artifact a = file("a.zip");
  const std::string bad =
      "\" is not a version Portlark passes on: use letters, digits, dots, dashes and +, starting with a letter or "
      "digit.";
  struct Case {
    std::string given, error;
  };
  const Case cases[] = {
      {"v", "a version is needed to publish"},
      {"  ", "a version is needed to publish"},
      {".1", "\".1" + bad},
      {"-1", "\"-1" + bad},
      {"+1", "\"+1" + bad},
      {"1 2", "\"1 2" + bad},
      {std::string(65, '1'), "\"" + std::string(65, '1') + bad},
      {"1.0-bé", "\"1.0-bé" + bad},
      {"V1.2.0", "filed"},
      {std::string(64, '1'), "filed"},
      {"2.0.0-beta.1+build.7", "filed"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(file_it(c.given, {a})), c.error) << c.given;
  std::set<std::string> stored;
  for (const auto& r : ctx.approvals.list(true)) stored.insert(payload(r).version);
  EXPECT_EQ(stored, (std::set<std::string>{"V1.2.0", std::string(64, '1'), "2.0.0-beta.1+build.7"}));
}

TEST_F(Request, RefusalsLeaveNothingBehind) {
  const Artifact a = file("a.zip");
  const Artifact gone = art(t / "gone.zip");
  struct Case {
    std::map<std::string, std::string> settings;
    std::string kind;
    std::vector<Artifact> files;
    size_t index;
    std::string error;
  };
  const Case cases[] = {
      {{}, "test-kind", {a}, 1, "not found: destination 1 of Acme"},
      {{}, "pl-nope", {a}, 0, "unknown destination kind: pl-nope"},
      {{}, "test-kind", {a, gone}, 0, (t / "gone.zip").string() + " is gone (moved or deleted): package again."},
      {{}, "test-kind", {}, 0, "Nothing to publish yet: build and package Acme first."},
      {{{"test_needs", R"([{"kind":"setting","key":"site","label":"Site"}])"}},
       "test-kind",
       {a},
       0,
       "Pages is not ready to publish, so no request was filed. Still needs: Site (--set site=...). Set settings "
       "with `portlark destinations set acme 0 --set key=value` (an agent: add_destination with destination 0 and "
       "settings)."},
      {{{"test_plan_error", "no plan today"}, {"test_work_dir", "true"}}, "test-kind", {a}, 0, "no plan today"},
      {{{"api_base", "https://evil.example/api"}},
       "test-kind",
       {a},
       0,
       "Pages: the test setting api_base may only point at this machine (localhost, 127.0.0.1 or [::1]), not at "
       "evil.example. Remove it."},
      {{{"token_url", "file:///etc/passwd"}, {"test_work_dir", "true"}}, "test-kind", {a}, 0, ""},
  };
  for (const auto& c : cases) {
    destination(c.settings, c.kind);
    const auto before = stored();
    auto r = file_it("1.0.0", c.files, "", {}, "t1", c.index);
    ASSERT_FALSE(r) << c.error;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().display(), c.error);
    }
    EXPECT_EQ(filed_count(), 0u) << c.error;
    EXPECT_EQ(stored(), before) << c.error;
  }
  EXPECT_FALSE(fs::exists(t / "store/tmp/run"));
}

TEST_F(Request, FilesWithoutFiles) {
  destination({{"test_uploads", "false"}});
  EXPECT_EQ(error_of(file_it("1.0.0", {})), "filed");
  destination({});
  pl::model::Target site;
  site.id = "site";
  site.name = "Site";
  site.platform = pl::model::Platform::web;
  site.build = {pl::model::CommandSpec("npm", {"run", "build"})};
  product.targets = {site};
  ASSERT_TRUE(ctx.store.save_product(product));
  EXPECT_EQ(error_of(file_it("1.0.0", {})),
            "Nothing to publish yet: build Acme first, then send its built folder to a site host (Netlify, Vercel, "
            "Cloudflare or your own server).");
  // A site published as its folder is not told to build: only to gather it.
  product.targets.front().build.clear();
  ASSERT_TRUE(ctx.store.save_product(product));
  EXPECT_EQ(error_of(file_it("1.0.0", {})),
            "Nothing to publish yet: Acme needs no build, but Portlark takes its folder from a build record. Build it "
            "once (nothing runs and no yes is asked), then publish again.");
}

TEST_F(Request, TheRequestsCopyIsFilledAndPinned) {
  destination({{"test_work_dir", "true"}, {"test_fill", "true"}, {"test_pin", "p1"}, {"target", "old"}});
  const auto before = stored();
  auto r = file_it("1.0.0", {file("a.zip")}, "", {}, "t1");
  ASSERT_TRUE(r) << r.error().display();
  auto input = payload(r->request);
  EXPECT_EQ(input.config.settings.at("target"), "t1");
  EXPECT_EQ(input.config.settings.at("build_number"), "a.zip");
  EXPECT_EQ(input.programs, (std::map<std::string, std::string>{{"pinned", "p1"}}));
  ASSERT_TRUE(input.work_dir);
  const fs::path work = *input.work_dir;
  EXPECT_EQ(work.parent_path(), ctx.root() / "tmp/run");
  EXPECT_TRUE(pl::own_pins::is_run_dir(work)) << work;
  EXPECT_TRUE(work.filename().string().starts_with("ap-"));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(stored(), before);

  // The stored request still belongs to the destination as it stands.
  EXPECT_TRUE(publish::request_is_for(input, product.destinations[0]));
  DestinationConfig renamed = product.destinations[0];
  renamed.label = "Other";
  EXPECT_FALSE(publish::request_is_for(input, renamed));
  DestinationConfig unknown = input.config;
  unknown.kind = "pl-nope";
  input.config.kind = "pl-nope";
  EXPECT_TRUE(publish::request_is_for(input, unknown));
  unknown.settings.erase("target");
  EXPECT_FALSE(publish::request_is_for(input, unknown));
}

TEST_F(Request, PlanNotesInTheirOrder) {
  ASSERT_TRUE(ctx.secrets.set("github:token", "t"));
  destination({{"test_needs", R"([{"kind":"secret","key":"github:token","label":"Token"}])"},
               {"api_base", "http://127.0.0.1:9/api"},
               {"token_url", "http://localhost:8/token"},
               {"test_notes", "true"}});
  const Artifact dmg = file("Acme.DMG", "dmg");
  job(JobKind::package, {dmg},
      *json::parse_value(R"({"checks":[{"level":"warn","title":"Not notarized"},{"level":"pass","title":"Fine"},)"
                         R"({"level":"fail","title":"Unsigned"}]})"));
  auto r = file_it("1.0.0", {dmg, file("a.zip")}, "  Fixed things.\n", {"extra"});
  ASSERT_TRUE(r) << r.error().display();
  const auto& plan = r->request.plan;
  const std::string test = " is on, so this destination's keys go to ";
  EXPECT_EQ(plan.notes,
            (std::vector<std::string>{
                "Account: GitHub (default), the stored token or else the gh login.",
                "The test setting token_url" + test + "localhost:8 and not to the real service. Remove it unless you "
                                                      "are testing.",
                "The test setting api_base" + test + "127.0.0.1:9 and not to the real service. Remove it unless you "
                                                     "are testing.",
                std::string(publish::testing::kNote), "extra",
                "Acme.DMG: Not notarized; Unsigned. macOS will block it on other Macs. Sign it with a Developer ID, "
                "notarize it and package again."}));
  EXPECT_EQ(plan.release_notes, "Fixed things.");
}

TEST_F(Request, AWaitingRequestThatDoesNotReadIsPassedOver) {
  auto junk = ctx.approvals.request("acme", "publish", json::Value(std::string("not an input")), {}, Requester::cli);
  ASSERT_TRUE(junk);
  auto r = file_it("1.0.0", {file("a.zip")});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->already_waiting);
  EXPECT_EQ(publish::waiting_request(ctx, payload(r->request))->id, r->request.id);
}

JobRecord record(JobKind kind, JobState state, std::vector<std::string> paths, std::string_view data = "null") {
  JobRecord r;
  r.kind = kind;
  r.state = state;
  for (auto& p : paths) r.artifacts.push_back(art(p));
  r.data = *json::parse_value(data);
  return r;
}

TEST(PackageNotes, TheNewestJobThatMadeTheFileSpeaks) {
  const std::string_view warned = R"({"checks":[{"level":"warn","title":"Unsigned"}]})";
  const std::vector<JobRecord> jobs = {
      record(JobKind::package, JobState::failed, {"/o/A.app"}, warned),
      record(JobKind::notarize, JobState::succeeded, {"/o/A.pkg"}, R"({"checks":[]})"),
      record(JobKind::package, JobState::succeeded, {"/o/A.pkg", "/o/A.app"}, warned),
      record(JobKind::build, JobState::succeeded, {"/o/b.dmg"}, warned),
      record(JobKind::package, JobState::succeeded, {"/o/c.zip"}, warned),
  };
  auto notes = publish::package_notes(
      jobs, {art("/o/A.app"), art("/o/A.pkg"), art("/o/b.dmg"), art("/o/c.zip")});
  EXPECT_EQ(notes, std::vector<std::string>{"A.app: Unsigned. macOS will block it on other Macs. Sign it with a "
                                            "Developer ID, notarize it and package again."});
}

TEST(StaleCiNote, TheNewestCollectionWithAFileStillThere) {
  testkit::TempDir t;
  testkit::write_file(t / "ci/app.zip", "z");
  const std::string ci = R"({"step":"ci-files"})";
  const std::vector<JobRecord> jobs = {
      record(JobKind::other, JobState::succeeded, {(t / "ci/gone.zip").string()}, ci),
      record(JobKind::other, JobState::failed, {(t / "ci/app.zip").string()}, ci),
      record(JobKind::other, JobState::succeeded, {(t / "ci").string()}, ci),
      record(JobKind::other, JobState::succeeded, {(t / "ci/app.zip").string()}, R"({"step":"other"})"),
      record(JobKind::other, JobState::succeeded, {(t / "ci/app.zip").string()}, ci),
  };
  auto found = publish::stale_ci_note(jobs);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->artifacts[0].path, t / "ci/app.zip");
  EXPECT_EQ(found->data, jobs.back().data);
  EXPECT_FALSE(publish::stale_ci_note(std::span(jobs).first(4)));
}

}  // namespace

namespace {

// A site sent to a server goes back by sending the older files again, which
// Portlark's rollback does itself: the plan does not say it cannot be undone.
TEST_F(Request, APlanPortlarksRollbackUndoesIsNotIrreversible) {
  testkit::write_file(product.root / "site/index.html", "<p>hi</p>\n");
  testkit::write_file(product.root.parent_path() / "id_ed25519", "key");
  destination({{"host", "example.test"},
               {"path", "/srv/site/"},
               {"source", "site"},
               {"key_path", (product.root.parent_path() / "id_ed25519").string()}},
              "server");
  auto site = file_it("1.0.0", {});
  ASSERT_TRUE(site) << site.error().display();
  EXPECT_FALSE(site->request.plan.irreversible);
  EXPECT_NE(std::ranges::find(site->request.plan.notes,
                              "Portlark can go back to an earlier release here afterwards (portlark rollback acme "
                              "<version>); what was already downloaded stays with whoever got it."),
            site->request.plan.notes.end())
      << json::to_compact(site->request.plan.notes);
  // Filed by the window, the plan names the window's way back.
  ASSERT_TRUE(ctx.approvals.decide(site->request.id, false));
  auto in_window = publish::request_publish_with(ctx, *ctx.store.product("acme"), 0, "1.0.0", {}, "", Requester::app, {}, std::nullopt);
  ASSERT_TRUE(in_window) << in_window.error().display();
  EXPECT_NE(std::ranges::find(in_window->request.plan.notes,
                              "Portlark can go back to an earlier release here afterwards with Go back on the Releases "
                              "tab; what was already downloaded stays with whoever got it."),
            in_window->request.plan.notes.end())
      << json::to_compact(in_window->request.plan.notes);

  // Plain files on a server: a rollback only puts the feed back, so it stays irreversible.
  destination({{"host", "example.test"},
               {"path", "/srv/files/"},
               {"key_path", (product.root.parent_path() / "id_ed25519").string()}},
              "server");
  auto files = file_it("1.0.0", {file("a.zip")});
  ASSERT_TRUE(files) << files.error().display();
  EXPECT_TRUE(files->request.plan.irreversible);
}

}  // namespace
