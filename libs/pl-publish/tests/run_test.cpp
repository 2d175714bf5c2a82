// Running approved publish requests on a temporary store: requests filed
// through the filing module, decided through the approvals, run as jobs of
// the scripted test kind.
#include <gtest/gtest.h>

#include <thread>

#include "pl/base/clock.hpp"
#include "pl/base/crypto.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/run.hpp"
#include "pl/publish/testing.hpp"
#include "pl/release/history.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace publish = pl::publish;
namespace fs = std::filesystem;
namespace json = pl::json;
using pl::approvals::ApprovalState;
using pl::approvals::Requester;
using pl::jobs::JobState;
using pl::model::DestinationConfig;
using publish::PublishInput;
using publish::PublishResult;
using publish::SentBefore;

PublishResult result(std::string_view text) { return *json::from_text<PublishResult>(text); }

// A kind that reports the time limit its programs would run under.
std::optional<std::chrono::milliseconds> g_seen_limit;
class LimitKind final : public publish::Destination {
 public:
  publish::DestinationInfo info() const override {
    publish::DestinationInfo i;
    i.kind = "pl-limit-kind";
    i.name = "Limit";
    return i;
  }
  pl::Result<pl::approvals::Plan> plan(const PublishInput&) const override { return pl::approvals::Plan{}; }
  pl::Result<PublishResult> execute(const PublishInput&, pl::secrets::Secrets&, pl::jobs::JobCtx&) const override {
    g_seen_limit = publish::common::CommandTimeout::current();
    return PublishResult{};
  }
};
std::unique_ptr<publish::Destination> make_limit_kind() { return std::make_unique<LimitKind>(); }

struct Run : ::testing::Test {
  testkit::TempDir t;
  pl::Context ctx = std::move(*pl::Context::open_for_tests(t / "store"));
  fs::path root = t / "acme";

  void SetUp() override {
    publish::testing::install();
    fs::create_directories(root);
  }
  void product(std::map<std::string, std::string> settings, std::string kind = "test-kind") {
    pl::model::Product p;
    p.id = "acme";
    p.name = "Acme";
    p.root = root;
    p.added = "2024-01-01T00:00:00Z";
    DestinationConfig c;
    c.kind = std::move(kind);
    c.label = "Play";
    c.settings = std::move(settings);
    p.destinations = {c};
    ASSERT_TRUE(ctx.store.save_product(p));
  }
  pl::model::Artifact file(std::string_view bytes = "zip") {
    testkit::write_file(t / "a.zip", bytes);
    pl::model::Artifact a;
    a.path = t / "a.zip";
    a.kind = "zip";
    a.size = bytes.size();
    return a;
  }
  // A publish of version 1.0.0 with one file, filed and approved.
  std::string approved(std::map<std::string, std::string> settings, std::string kind = "test-kind") {
    product(std::move(settings), std::move(kind));
    auto filed = publish::request_publish_once(ctx, "acme", 0, "1.0.0", {file()}, "", Requester::cli);
    EXPECT_TRUE(filed) << filed.error().display();
    EXPECT_TRUE(ctx.approvals.decide(filed->request.id, true));
    return filed->request.id;
  }
  pl::jobs::JobRecord run_to_end(const std::string& id) {
    auto started = publish::run_approved(ctx, id, std::chrono::seconds(10));
    EXPECT_TRUE(started) << started.error().display();
    return *ctx.jobs->wait(started->id);
  }
  std::vector<std::string> log(const std::string& job) {
    std::vector<std::string> out;
    for (const auto& l : ctx.jobs->log(job, 1000)) out.push_back(std::string(stream_name(l.stream)) + " " + l.text);
    return out;
  }
  std::vector<publish::history::PublishRecord> history() { return *publish::history::try_history(ctx.store, "acme"); }
  std::optional<pl::release::history::Release> release() {
    for (auto& r : pl::release::history::releases(ctx.store, "acme"))
      if (r.version == "1.0.0") return r;
    return std::nullopt;
  }
};

TEST_F(Run, ManualStepsEndTheJobAndTheReleaseIsPublished) {
  testkit::GitRepo repo(root);
  repo.write("README", "hi");
  const std::string commit = repo.commit("first");
  const std::string id =
      approved({{"test_result", R"({"url":"https://x.example/r","manual_steps":["Open the console","Press send"]})"}});
  const auto job = run_to_end(id);
  EXPECT_EQ(job.state, JobState::succeeded);
  EXPECT_EQ(job.kind, pl::jobs::JobKind::publish);
  EXPECT_EQ(job.title, "Publish Acme 1.0.0 to Play");
  EXPECT_EQ(log(job.id), (std::vector<std::string>{"info Publishing Acme 1.0.0 to Play",
                                                   "info Copied 1 file (3 B) into a private folder, each checked "
                                                   "against the SHA-256 you approved; only the copy is sent.",
                                                   "info Acme 1.0.0 is ready for Play; 2 manual steps left. "
                                                   "https://x.example/r",
                                                   "info Next: Open the console", "info Next: Press send"}));
  EXPECT_EQ(*json::from_value<PublishResult>(job.data),
            result(R"({"url":"https://x.example/r","manual_steps":["Open the console","Press send"]})"));
  const auto request = *ctx.approvals.get(id);
  EXPECT_EQ(request.state, ApprovalState::executed);
  EXPECT_EQ(request.job_id, job.id);

  const auto lines = history();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ok);
  EXPECT_EQ(lines[0].steps_left, 2u);
  EXPECT_EQ(lines[0].url, "https://x.example/r");
  EXPECT_EQ(lines[0].job_id, job.id);
  EXPECT_EQ(lines[0].destination, "Play");
  ASSERT_TRUE(lines[0].build);
  EXPECT_TRUE(lines[0].build->starts_with("sha256:"));
  const auto published = release();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->state, pl::release::history::ReleaseState::published);
  // What went out, by the digest of the copy that was sent.
  EXPECT_EQ(published->sent, (std::map<std::string, std::vector<pl::release::history::SentFile>>{
                                 {"Play", {{"a.zip", 3, pl::crypto::sha256_hex("zip")}}}}));
  ASSERT_TRUE(published->commit);
  EXPECT_TRUE(commit.starts_with(*published->commit)) << *published->commit;

  auto again = publish::run_approved(ctx, id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "request " + id + " is executed; only an approved request can run");
}

TEST_F(Run, AFailureFailsTheRequestAndIsInTheHistory) {
  // Not a git repository: no commit, and nothing else changes.
  const std::string id = approved({{"test_error", "boom"}});
  const auto job = run_to_end(id);
  EXPECT_EQ(job.state, JobState::failed);
  EXPECT_EQ(job.error, "boom");
  const auto request = *ctx.approvals.get(id);
  EXPECT_EQ(request.state, ApprovalState::failed);
  EXPECT_EQ(request.error, "boom");
  const auto lines = history();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].ok);
  EXPECT_EQ(lines[0].steps_left, 0u);
  EXPECT_FALSE(release());
}

TEST_F(Run, APinnedFileThatChangedIsNotSent) {
  const std::string id = approved({{"test_command", R"({"program":"sh","args":["-c","touch sent"]})"}});
  file("changed");
  const auto job = run_to_end(id);
  EXPECT_EQ(job.state, JobState::failed);
  EXPECT_FALSE(fs::exists(root / "sent"));
  const auto request = *ctx.approvals.get(id);
  EXPECT_EQ(request.state, ApprovalState::failed);
  EXPECT_EQ(request.error, job.error);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_FALSE(history()[0].ok);
}

TEST_F(Run, SettledAndUnsettledResults) {
  struct Case {
    std::string result;
    bool ok, released;
    std::string last;
  };
  const Case cases[] = {
      {R"({"by_hand":true,"manual_steps":["Upload it"]})", false, false, "info Next: Upload it"},
      {R"({"processing":true})", true, false,
       "info Uploaded Acme 1.0.0 to Play; it is still processing there, so it is not published yet."},
      {R"({"already_published":true,"url":"https://x.example/a"})", true, true,
       "info Acme 1.0.0 was already on Play; nothing sent again. https://x.example/a"},
      {"{}", true, true, "info Published Acme 1.0.0 to Play."},
  };
  for (const auto& c : cases) {
    testkit::TempDir fresh;
    ctx = std::move(*pl::Context::open_for_tests(fresh / "store"));
    const auto job = run_to_end(approved({{"test_result", c.result}}));
    EXPECT_EQ(job.state, JobState::succeeded) << c.result;
    EXPECT_EQ(log(job.id).back(), c.last);
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].ok, c.ok) << c.result;
    EXPECT_EQ(release().has_value(), c.released) << c.result;
  }
}

TEST_F(Run, RefusalsStartNoJob) {
  product({});
  auto plain = publish::request_publish_once(ctx, "acme", 0, "1.0.0", {file()}, "", Requester::cli);
  ASSERT_TRUE(plain);
  const std::string pending = plain->request.id;
  auto input = *json::from_value<PublishInput>(plain->request.payload);
  auto approve_with = [&](const std::string& action, const json::Value& payload) {
    auto a = *ctx.approvals.request("acme", action, payload, {}, Requester::cli);
    EXPECT_TRUE(ctx.approvals.decide(a.id, true));
    return a.id;
  };
  auto with_work_dir = [&](const std::string& dir) {
    PublishInput copy = input;
    copy.work_dir = dir;
    return approve_with("publish", json::to_value(copy));
  };
  const std::string rejected = approve_with("publish", json::to_value(input));
  ASSERT_TRUE(ctx.approvals.fail(rejected, "gone"));
  const std::string build = approve_with("build", json::Value::object({}));
  const std::string junk = approve_with("publish", json::Value::object({{"version", std::string("1")}}));
  const fs::path runs = ctx.root() / "tmp/run";
  const std::string outside = with_work_dir((t / "elsewhere").string());
  const std::string badname = with_work_dir((runs / "ap-12345").string());
  const std::string dotted = with_work_dir((runs / "x/../ap-0123456789ab").string());
  PublishInput unknown_kind = input;
  unknown_kind.config.kind = "pl-nope";
  const std::string unknown = approve_with("publish", json::to_value(unknown_kind));

  const auto folder = [](const std::string& id, const fs::path& dir) {
    return "request " + id + " names " + dir.string() +
           " as its work folder, which is not one of Portlark's; nothing ran. Ask for the publish again.";
  };
  struct Case {
    std::string id, error;
  };
  const Case cases[] = {
      {pending, "request " + pending + " is pending; only an approved request can run"},
      {rejected, "request " + rejected + " is failed; only an approved request can run"},
      {build, "request " + build + " is a build request, not a publish"},
      {"ap-ffffffffff", "not found: approval ap-ffffffffff"},
      {"../approvals/x", "not found: approval ../approvals/x"},
      {outside, folder(outside, t / "elsewhere")},
      {badname, folder(badname, runs / "ap-12345")},
      {dotted, folder(dotted, runs / "x/../ap-0123456789ab")},
      {unknown, "unknown destination kind: pl-nope"},
  };
  for (const auto& c : cases) {
    auto before = ctx.approvals.get(c.id);
    auto r = publish::run_approved(ctx, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().display(), c.error);
    if (before) {
      EXPECT_EQ(*ctx.approvals.get(c.id), *before);
    }
  }
  auto r = publish::run_approved(ctx, junk);
  ASSERT_FALSE(r);
  EXPECT_EQ(ctx.approvals.get(junk)->state, ApprovalState::approved);
  EXPECT_TRUE(ctx.jobs->list(std::nullopt, 100).empty());

  // A work folder of Portlark's own passes.
  const std::string ours = with_work_dir(pl::own_pins::new_run_dir(ctx.root(), "ap").string());
  auto started = publish::run_approved(ctx, ours);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(ctx.jobs->wait(started->id)->state, JobState::succeeded);
}

TEST_F(Run, TwoStartersOneJobRuns) {
  const std::string id = approved({{"test_command", R"({"program":"sh","args":["-c","echo x >> sent"]})"}});
  pl::Result<pl::jobs::JobRecord> a = std::unexpected(pl::msg("unset")), b = a;
  std::thread first([&] { a = publish::run_approved(ctx, id); });
  std::thread second([&] { b = publish::run_approved(ctx, id); });
  first.join();
  second.join();
  std::vector<pl::jobs::JobRecord> ended;
  for (auto* r : {&a, &b})
    if (*r) ended.push_back(*ctx.jobs->wait((*r)->id));
  ASSERT_FALSE(ended.empty());
  size_t ran = 0;
  for (const auto& job : ended) {
    if (job.state == JobState::succeeded) {
      ++ran;
      EXPECT_EQ(ctx.approvals.get(id)->job_id, job.id);
    } else {
      EXPECT_EQ(job.error, "this request was already started");
    }
  }
  for (auto* r : {&a, &b}) {
    if (*r) continue;
    EXPECT_TRUE(r->error().display() == "request " + id + " is executed; only an approved request can run" ||
                r->error().display() == "this request was already started")
        << r->error().display();
  }
  EXPECT_EQ(ran, 1u);
  EXPECT_EQ(testkit::read_file(root / "sent"), "x\n");
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(ctx.approvals.get(id)->state, ApprovalState::executed);
}

TEST_F(Run, AStopWhileItWaitsFailsThePublish) {
  const std::string id = approved({{"test_sleep_ms", "60000"}});
  auto started = publish::run_approved(ctx, id);
  ASSERT_TRUE(started);
  ASSERT_TRUE(testkit::wait_until([&] { return ctx.jobs->get(started->id)->state == JobState::running; }));
  EXPECT_TRUE(ctx.jobs->cancel(started->id));
  const auto job = *ctx.jobs->wait(started->id);
  EXPECT_NE(job.state, JobState::succeeded);
  EXPECT_EQ(ctx.approvals.get(id)->state, ApprovalState::failed);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_FALSE(history()[0].ok);
}

TEST_F(Run, ExecuteRunsUnderTheDestinationsLimit) {
  pl::publish::registry::hook::append(make_limit_kind);
  g_seen_limit.reset();
  const auto job = run_to_end(approved({{"timeout_minutes", "2"}}, "pl-limit-kind"));
  EXPECT_EQ(job.state, JobState::succeeded);
  EXPECT_EQ(g_seen_limit, std::chrono::minutes(2));
}

PublishInput store_input(std::string kind) {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.config.kind = std::move(kind);
  in.config.label = "Play";
  in.version = "1.0.0";
  return in;
}

TEST_F(Run, PublishedBefore) {
  product({});
  auto line = [](std::string version, std::optional<std::string> build, bool ok, bool by_hand, bool processing) {
    publish::history::PublishRecord r;
    r.at = "2026-01-01T00:00:00Z";
    r.destination = "Play";
    r.version = std::move(version);
    r.build = std::move(build);
    r.ok = ok;
    r.by_hand = by_hand;
    r.processing = processing;
    r.job_id = "1700000000-00000001";
    return r;
  };
  const auto sent = [&](const std::string& kind, const std::optional<std::string>& build) {
    auto r = publish::published_before(ctx, store_input(kind), build);
    return r ? std::string(publish::sent_before_words(*r)) : r.error().display();
  };
  ASSERT_TRUE(publish::history::append(ctx.store, "acme", line("1.0.0", "7", true, true, false)));
  ASSERT_TRUE(publish::history::append(ctx.store, "acme", line("1.0.0", "7", false, false, false)));
  ASSERT_TRUE(publish::history::append(ctx.store, "acme", line("1.0.1", "7", true, false, false)));
  EXPECT_EQ(sent("google-play", "7"), "not published");
  ASSERT_TRUE(publish::history::append(ctx.store, "acme", line("1.0.0", "7", true, false, true)));
  EXPECT_EQ(sent("app-store", "7"), "still processing");
  EXPECT_EQ(sent("app-store", std::nullopt), "not published");
  ASSERT_TRUE(publish::history::append(ctx.store, "acme", line("1.0.0", std::nullopt, true, false, false)));
  EXPECT_EQ(sent("testflight", std::nullopt), "published");
  ASSERT_TRUE(publish::history::append(ctx.store, "acme", line("1.0.0", "7", true, false, false)));
  for (const std::string kind : {"app-store", "testflight", "mac-app-store", "google-play", "edge-addons"})
    EXPECT_EQ(sent(kind, "7"), "published") << kind;
  EXPECT_EQ(sent("github-releases", "7"), "not published");

  // Well-formed JSON of another shape is no damage to restore from a copy.
  testkit::write_file(ctx.store.doc_path("acme", publish::history::kDocument), R"({"not":"a list"})");
  EXPECT_TRUE(sent("google-play", "7").starts_with("The publish history of Acme cannot be read ("));
  EXPECT_TRUE(sent("google-play", "7").ends_with("), so Portlark cannot tell whether 1.0.0 was already sent. "
                                                "Nothing was sent."));
  EXPECT_EQ(sent("github-releases", "7"), "not published");
}

// Two stores of one kind and name: what the one was sent, the other was not;
// a line kept before kinds and places were, either may have had.
TEST_F(Run, PublishedBeforeIsOfThatDestinationAlone) {
  pl::model::Product p;
  p.id = "acme";
  p.name = "Acme";
  p.root = root;
  p.added = "2024-01-01T00:00:00Z";
  for (const char* package : {"com.acme.one", "com.acme.two"})
    p.destinations.push_back({"google-play", "Play", {{"package_name", package}}, "", pl::model::Channel::stable});
  ASSERT_TRUE(ctx.store.save_product(p));
  const auto sent = [&](size_t index) {
    PublishInput in = store_input("google-play");
    in.product = p;
    in.config = p.destinations[index];
    return std::string(publish::sent_before_words(publish::published_before(ctx, in, "7").value()));
  };
  publish::history::PublishRecord line =
      publish::history::reached(p.destinations[0], 0, "1.0.0", "1700000000-00000001");
  line.build = "7";
  ASSERT_TRUE(publish::history::append(ctx.store, "acme", line));
  EXPECT_EQ(sent(0), "published");
  EXPECT_EQ(sent(1), "not published");
  line.kind.reset();
  line.index.reset();
  ASSERT_TRUE(publish::history::append(ctx.store, "acme", line));
  EXPECT_EQ(sent(1), "published");
}

// An app whose version is a two-field marketing version: its release is kept
// as "0.99" yet ranks as 0.99.0 among the channel's releases. One moment for
// every record, so the list's order is the versions' own.
TEST_F(Run, AShortMarketingVersionSupersedesAndIsSuperseded) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  product({});
  pl::model::Product p = *ctx.store.product("acme");
  p.version = "0.99";
  ASSERT_TRUE(ctx.store.save_product(p));
  auto publish = [&](const std::string& version) {
    auto filed = publish::request_publish_once(ctx, "acme", 0, version, {file()}, "", Requester::cli);
    ASSERT_TRUE(filed) << filed.error().display();
    ASSERT_TRUE(ctx.approvals.decide(filed->request.id, true));
    EXPECT_EQ(run_to_end(filed->request.id).state, JobState::succeeded) << version;
  };
  auto states = [&] {
    std::vector<std::string> out;
    for (const auto& r : pl::release::history::releases(ctx.store, "acme"))
      out.push_back(r.version + " " + std::string(pl::release::history::display_name(r.state)));
    return out;
  };
  publish("0.98");
  publish("0.99.0-beta.1");
  publish("0.99");
  EXPECT_EQ(states(), (std::vector<std::string>{"0.99 Published", "0.99.0-beta.1 Superseded", "0.98 Superseded"}));
  publish("1.0.0");
  EXPECT_EQ(states(), (std::vector<std::string>{"1.0.0 Published", "0.99 Superseded", "0.99.0-beta.1 Superseded",
                                                "0.98 Superseded"}));
}

TEST(BuildOf, NumberAndDigest) {
  testkit::TempDir t;
  testkit::write_file(t / "a.zip", "abc");
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  PublishInput in = store_input("google-play");
  EXPECT_EQ(publish::build_of(in), std::nullopt);
  in.config.settings["version_code"] = " 12 ";
  EXPECT_EQ(publish::build_of(in), "12");
  in.config.settings["build_number"] = "42";
  EXPECT_EQ(publish::build_of(in), "42");
  pl::model::Artifact a;
  a.path = t / "a.zip";
  in.artifacts = {a};
  EXPECT_EQ(publish::build_of(in), "42+sha256:" + abc);
  in.artifacts[0].sha256 = "pinned";
  EXPECT_EQ(publish::build_of(in), "42+sha256:pinned");
  in.config.settings.clear();
  EXPECT_EQ(publish::build_of(in), "sha256:pinned");
  in.artifacts[0] = a;
  in.artifacts[0].path = t / "gone.zip";
  EXPECT_EQ(publish::build_of(in), std::nullopt);
}

TEST(Summary, OneLinePerOutcome) {
  PublishInput in = store_input("google-play");
  EXPECT_EQ(publish::summary(in, result(R"({"manual_steps":["a"]})")),
            "Acme 1.0.0 is ready for Play; 1 manual step left.");
  EXPECT_EQ(publish::summary(in, result(R"({"url":"https://x.example","already_published":true,"processing":true})")),
            "Uploaded Acme 1.0.0 to Play; it is still processing there, so it is not published yet. "
            "https://x.example");
  in.config.kind = "announce";
  EXPECT_EQ(publish::summary(in, result(R"({"already_published":true})")), "Announced Acme 1.0.0 on Play.");
}

}  // namespace
