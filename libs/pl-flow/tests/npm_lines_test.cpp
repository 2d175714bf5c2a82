// A fix on an older line, as a person ships it to a real verdaccio on
// 127.0.0.1: 1.0.0, then 1.1.0, then 1.0.5. npm's `latest` stays at 1.1.0
// unless the person chose to move it; the plans say which before anything is
// filed, the registry's own dist-tags are read back, and the records say
// what each release got.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/run.hpp"
#include "pl/publish/standing.hpp"
#include "pl/release/history.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"
#include "testkit/verdaccio.hpp"

#include "npm_local.hpp"

namespace {

namespace fs = std::filesystem;
using pl::approvals::Requester;
using pl::release::ReleaseState;

struct NpmLines : NpmLocal {
  std::string pkg = "lines-pkg";  // each test its own package on the shared registry
  void SetUp() override {
    NpmLocal::SetUp();
    if (HasFatalFailure()) return;
    version("1.0.0");
    pl::model::Product p;
    p.id = "lines";
    p.name = "lines-pkg";
    p.root = folder;
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = {{"npm", "npm", {{"registry", testkit::shared_verdaccio().url()}, {"account", "work"}}, "",
                       pl::model::Channel::stable}};
    ASSERT_TRUE(ctx->store.save_product(p));
  }

  void version(const std::string& v) {
    testkit::write_file(folder / "package.json",
                        fmt::format(R"({{"name":"{}","version":"{}","main":"index.js","license":"MIT"}})", pkg, v));
  }
  pl::Result<pl::flow::publish::Filed> file(const std::string& v, bool move_back = false) {
    version(v);
    pl::flow::publish::FileAsk ask;
    ask.to = size_t{0};
    ask.version = v;
    ask.files = std::vector<pl::model::Artifact>{};
    ask.move_back = move_back;
    return pl::flow::publish::file(*ctx, *ctx->store.product("lines"), std::move(ask));
  }
  void approve_and_run(const pl::approvals::Approval& request) {
    ASSERT_TRUE(ctx->approvals.decide(request.id, true));
    auto started = pl::publish::run_approved(*ctx, request.id);
    ASSERT_TRUE(started) << started.error().display();
    const auto done = *ctx->jobs->wait(started->id);
    ASSERT_EQ(done.state, pl::jobs::JobState::succeeded) << done.error.value_or("") << log(done.id);
  }
  void publish(const std::string& v, bool move_back = false) {
    auto filed = file(v, move_back);
    ASSERT_TRUE(filed) << filed.error().display();
    approve_and_run(filed->request);
  }
  // The registry's own dist-tags.
  std::map<std::string, std::string> dist_tags() const {
    auto r = testkit::run_program(npm, {"view", pkg, "dist-tags", "--json", "--registry",
                                        testkit::shared_verdaccio().url()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> out;
    auto parsed = pl::json::parse_value(r.out);
    if (parsed && parsed->as_object())
      for (const auto& [tag, at] : *parsed->as_object())
        if (at.as_string()) out[tag] = *at.as_string();
    return out;
  }
  ReleaseState state_of(std::string_view v) const {
    for (const auto& r : pl::release::history::releases(ctx->store, "lines"))
      if (r.version == v) return r.state;
    return ReleaseState::withdrawn;
  }
  std::string current() const {
    auto c = pl::flow::rollback::current_release(pl::release::history::releases(ctx->store, "lines"));
    return c ? c->version : "none";
  }
  static bool holds(const std::vector<std::string>& notes, const std::string& note) {
    return std::ranges::find(notes, note) != notes.end();
  }
};

TEST_F(NpmLines, AFixOnAnOlderLineLeavesLatestUnlessThePersonMovesIt) {
  const std::string host = fmt::format("127.0.0.1:{}", testkit::shared_verdaccio().port());
  publish("1.0.0");
  publish("1.1.0");
  EXPECT_EQ(dist_tags(), (std::map<std::string, std::string>{{"latest", "1.1.0"}}));

  // Each release plan says what its version is to the records before anything is filed.
  const auto same = pl::flow::release::set_release(*ctx, "lines", "1.1.0", true);
  ASSERT_TRUE(same) << same.error().display();
  EXPECT_TRUE(holds(same->messages, "1.1.0 was released already (published): releasing it again sends nothing new "
                                    "where it went. Give a new version unless a destination still lacks it."))
      << pl::json::to_compact(pl::json::to_value(same->messages));
  version("1.0.5");
  const auto preview = pl::flow::release::set_release(*ctx, "lines", "1.0.5", true);
  ASSERT_TRUE(preview) << preview.error().display();
  const std::string own_line =
      "1.0.5 is below 1.1.0, the current release on npm's latest, so it goes out under its own tag latest-1.0 and "
      "latest stays at 1.1.0. To move latest back to 1.0.5, ";
  EXPECT_TRUE(holds(preview->messages, own_line + "run the release with --move-latest."))
      << pl::json::to_compact(pl::json::to_value(preview->messages));

  auto filed = file("1.0.5");
  ASSERT_TRUE(filed) << filed.error().display();
  const auto& plan = filed->request.plan;
  EXPECT_TRUE(holds(plan.notes, own_line + "publish it with --move-latest."))
      << pl::json::to_compact(pl::json::to_value(plan.notes));
  ASSERT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(plan.steps[1].description, "Publish lines-pkg@1.0.5 to " + host + " with the dist-tag \"latest-1.0\"");
  approve_and_run(filed->request);
  EXPECT_EQ(dist_tags(), (std::map<std::string, std::string>{{"latest", "1.1.0"}, {"latest-1.0", "1.0.5"}}));
  // The records: 1.1.0 stays the current release; 1.0.5 is out on its own line, and says which tag it got.
  EXPECT_EQ(current(), "1.1.0");
  EXPECT_EQ(state_of("1.1.0"), ReleaseState::published);
  EXPECT_EQ(state_of("1.0.5"), ReleaseState::published);
  EXPECT_EQ(state_of("1.0.0"), ReleaseState::superseded);
  for (const auto& r : pl::release::history::releases(ctx->store, "lines"))
    if (r.version == "1.0.5") EXPECT_EQ(r.tags, (std::map<std::string, std::string>{{"npm", "latest-1.0"}}));
  const auto held = pl::publish::standing::held(*ctx->store.product("lines"),
                                                pl::publish::history::history(ctx->store, "lines"));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(pl::publish::standing::tags_text(held[0]), "latest 1.1.0, latest-1.0 1.0.5");

  // A version there with its tag on it is said before any request is filed.
  auto again = file("1.1.0");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "1.1.0 went to npm already and its latest points at it, so there is nothing to send and nothing was "
            "filed. Raise the version to publish something new.");
  // A prerelease of a version already out as stable is said too.
  auto beta = file("1.1.0-beta.2");
  ASSERT_TRUE(beta) << beta.error().display();
  EXPECT_TRUE(holds(beta->request.plan.notes,
                    "1.1.0-beta.2 is a prerelease of 1.1.0, which is out already as a stable release: versions rank "
                    "it below 1.1.0, so only those who ask for 1.1.0-beta.2 get it."))
      << pl::json::to_compact(pl::json::to_value(beta->request.plan.notes));
  ASSERT_TRUE(ctx->approvals.decide(beta->request.id, false));
  EXPECT_EQ(ctx->approvals.waiting().size(), 0u);

  // The person's word moves latest back, and the plan says so.
  auto moved = file("1.0.6", true);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_TRUE(holds(moved->request.plan.notes,
                    "1.0.6 is below 1.1.0, the current release on npm's latest: latest moves back to 1.0.6, as you "
                    "chose, so plain installs get 1.0.6 in place of 1.1.0."))
      << pl::json::to_compact(pl::json::to_value(moved->request.plan.notes));
  EXPECT_EQ(moved->request.plan.steps[1].description,
            "Publish lines-pkg@1.0.6 to " + host + " with the dist-tag \"latest\"");
  approve_and_run(moved->request);
  EXPECT_EQ(dist_tags(), (std::map<std::string, std::string>{{"latest", "1.0.6"}, {"latest-1.0", "1.0.5"}}));
  EXPECT_EQ(current(), "1.0.6");
  EXPECT_EQ(state_of("1.1.0"), ReleaseState::superseded);

  // Below its own line's tag too: there is no tag it could go out under without moving one back.
  const std::string neither =
      "1.0.4 is below 1.0.6, the current release on npm's latest, and below 1.0.5, which its own line's tag "
      "latest-1.0 points at there, so it could go out only by moving one of them back. Give it a version above "
      "1.0.5, or, to move latest back to 1.0.4, publish it with --move-latest.";
  auto lower = file("1.0.4");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().display(), neither);
  const auto planned = pl::flow::release::set_release(*ctx, "lines", "1.0.4", true);
  ASSERT_TRUE(planned) << planned.error().display();
  EXPECT_TRUE(holds(planned->messages, neither.substr(0, neither.rfind("publish it")) + "run the release with --move-latest."))
      << pl::json::to_compact(pl::json::to_value(planned->messages));
  EXPECT_EQ(dist_tags(), (std::map<std::string, std::string>{{"latest", "1.0.6"}, {"latest-1.0", "1.0.5"}}));
}

// A store restored from an older copy no longer knows 1.1.0, which the
// registry's latest points at: the publish of 1.0.5 stops before anything
// moves, and asked for again, as the stop says, it goes out under its own
// line's tag, the registry's answer having been kept.
TEST_F(NpmLines, AStopAtATagTheRecordsDidNotKnowIsKeptForTheNextRequest) {
  pkg = "restored-pkg";
  publish("1.0.0");
  publish("1.1.0");
  ASSERT_TRUE(ctx->store.remove_doc("lines", pl::publish::history::kDocument));
  ASSERT_TRUE(ctx->store.remove_doc("lines", pl::release::history::kReleasesDoc));

  auto first = file("1.0.5");
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(ctx->approvals.decide(first->request.id, true));
  auto started = pl::publish::run_approved(*ctx, first->request.id);
  ASSERT_TRUE(started) << started.error().display();
  const auto stopped = *ctx->jobs->wait(started->id);
  ASSERT_EQ(stopped.state, pl::jobs::JobState::failed) << log(stopped.id);
  EXPECT_NE(stopped.error.value_or("").find("Ask for the publish again: 1.0.5 then goes out under its own tag latest-1.0"),
            std::string::npos)
      << stopped.error.value_or("");
  EXPECT_EQ(dist_tags(), (std::map<std::string, std::string>{{"latest", "1.1.0"}}));

  auto again = file("1.0.5");
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_EQ(again->request.plan.steps.size(), 3u);
  EXPECT_NE(again->request.plan.steps[1].description.find("with the dist-tag \"latest-1.0\""), std::string::npos)
      << again->request.plan.steps[1].description;
  approve_and_run(again->request);
  EXPECT_EQ(dist_tags(), (std::map<std::string, std::string>{{"latest", "1.1.0"}, {"latest-1.0", "1.0.5"}}));
}

}  // namespace

