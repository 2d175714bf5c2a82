// Destination editing on a store, as the front ends see it.
#include <gtest/gtest.h>

#include "pl/flow/destinations.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/runner/own_command.hpp"
#include "testkit/kinds.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace dest = pl::flow::destinations;

// "ok" or the failure's display text.
template <class T>
std::string said(const pl::Result<T>& r) {
  // A success collapses to the bare word and its value is dropped, so this suits checks on
  // refusals; a test that needs the value reads the Result itself.
  return r ? std::string("ok") : r.error().display();
}

// Every test starts with the product demo, one github-releases destination at index 0 and two
// pending publish requests for it. SetUp's context is a local that ends with SetUp, so a test body
// opens the store again from home and sees what was saved there.
struct DestinationsEdit : ::testing::Test {
  testkit::TempDir t;
  // Initialised from t, so it has to stay declared after it.
  std::filesystem::path home = t / "store";
  void SetUp() override {
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = t.path();
    p.added = "2024-01-01T00:00:00Z";
    p.destinations.push_back({"github-releases", "GitHub Releases (a/b)", {{"repo", "a/b"}}});
    ASSERT_TRUE(ctx->store.save_product(p));
    // Two requests for one destination, so that a single edit has to withdraw both and not stop at
    // the first match.
    for (int i = 0; i < 2; ++i) {
      pl::publish::PublishInput in;
      // The request carries its own copy of the product and destination as they are now. A later
      // edit does not alter that copy, which is why the request has to be withdrawn.
      in.product = p;
      in.config = p.destinations[0];
      in.version = "1.0.0";
      ASSERT_TRUE(ctx->approvals.request("demo", "publish", pl::json::to_value(in), {}, pl::approvals::Requester::app));
    }
  }
};

TEST_F(DestinationsEdit, ChangeWithdrawsAndAgentsCannotAddOwnCommands) {
  auto ctx = pl::Context::open_for_tests(home);
  ASSERT_TRUE(ctx);
  // The override names the setting by its label, Repository, and must land under the key repo, as
  // checked below. The last argument says whether an agent asks.
  auto changed = dest::change_destination_noted(*ctx, "demo", 0, {{"Repository", "c/d"}}, false);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(changed->withdrawn, 2u);
  for (const auto& a : ctx->approvals.list(false)) {
    EXPECT_EQ(a.state, pl::approvals::ApprovalState::rejected);
    // The note uses the label the requests were asked under, (a/b), although the stored label has
    // already become (c/d).
    EXPECT_EQ(a.note, "Withdrawn: GitHub Releases (a/b) was changed after this was asked. Ask again to publish with "
                      "the new settings.");
  }
  const auto stored = ctx->store.product("demo")->destinations[0];
  EXPECT_EQ(stored.label, "GitHub Releases (c/d)");
  EXPECT_EQ(stored.settings.at("repo"), "c/d");

  // Here true is the command to run, not a flag.
  const pl::model::DestinationConfig deploy{"command", "Deploy", {{"commands", "true"}}};
  // No index means add rather than replace. Of the two flags, the first marks an agent and the
  // second a config that comes from the setup file.
  auto agent = dest::put_inner(*ctx, "demo", std::nullopt, deploy, true, false);
  ASSERT_FALSE(agent);
  EXPECT_TRUE(agent.error().display().starts_with("Your own command is set up by the person")) << agent.error().display();
  auto person = dest::put_inner(*ctx, "demo", std::nullopt, deploy, false, false);
  ASSERT_TRUE(person) << person.error().display();
  EXPECT_EQ(person->index, 1u);
  EXPECT_EQ(person->withdrawn, 0u);
  // The config passed in had no scope, so the one found here was given while adding. at() throws
  // if the key is missing, which fails the test.
  EXPECT_TRUE(pl::own_command::is_scope_of(ctx->store.product("demo")->destinations[1].settings.at("scope"), "demo"));
}

// A waiting rollback that sends a site's older files to a destination goes
// with it when that destination is changed or removed, as a waiting publish
// does; one for another destination stays.
TEST_F(DestinationsEdit, RollbacksThatSendToAChangedOrRemovedDestinationAreWithdrawn) {
  auto ctx = pl::Context::open_for_tests(home);
  ASSERT_TRUE(ctx);
  auto p = ctx->store.product("demo").value();
  // Both entries share kind and path and differ in label and host, so a match on the kind alone
  // would withdraw too much. They replace the fixture's destination, whose two publish requests
  // stay out of the counts below.
  p.destinations = {{"server", "Staging", {{"host", "a.example"}, {"path", "/srv"}}},
                    {"server", "Production", {{"host", "b.example"}, {"path", "/srv"}}}};
  ASSERT_TRUE(ctx->store.save_product(p));
  std::vector<std::string> ids;
  for (const auto& d : p.destinations) {
    pl::publish::PublishInput in;
    in.product = p;
    in.config = d;
    in.version = "1.0.0";
    pl::json::Object kept, payload;
    kept.push_back_unchecked("step", pl::json::Value(uint64_t{0}));
    // The destination sits one level deeper than in a publish request: inside the input of an
    // entry of resends.
    kept.push_back_unchecked("input", pl::json::to_value(in));
    payload.push_back_unchecked("from", pl::json::Value("2.0.0"));
    payload.push_back_unchecked("to", pl::json::Value("1.0.0"));
    payload.push_back_unchecked("resends", pl::json::Value(pl::json::Array{pl::json::Value(std::move(kept))}));
    auto filed = ctx->approvals.request("demo", "rollback", pl::json::Value(std::move(payload)), {},
                                        pl::approvals::Requester::app);
    ASSERT_TRUE(filed);
    // Kept in the order of the destinations: ids[0] sends to Staging, ids[1] to Production.
    ids.push_back(filed->id);
  }
  // Asks the store anew on each call, so the same id can be checked before and after an edit.
  const auto state_of = [&](const std::string& id) { return ctx->approvals.get(id).value().state; };
  auto removed = dest::drop_destination_noted(*ctx, "demo", 0);
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(removed->withdrawn, 1u);
  EXPECT_EQ(state_of(ids[0]), pl::approvals::ApprovalState::rejected);
  EXPECT_EQ(ctx->approvals.get(ids[0])->note,
            "Withdrawn: Staging was removed after this was asked. Ask for the rollback again.");
  EXPECT_EQ(state_of(ids[1]), pl::approvals::ApprovalState::pending);
  // Removing Staging moved Production from index 1 to 0. Only its path changes here, and that is
  // enough to withdraw the rollback.
  auto changed = dest::change_destination_noted(*ctx, "demo", 0, {{"path", "/srv/new"}}, false);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(changed->withdrawn, 1u);
  EXPECT_EQ(state_of(ids[1]), pl::approvals::ApprovalState::rejected);
}

TEST_F(DestinationsEdit, RefusalsAndCleaning) {
  EXPECT_EQ(said(dest::parse_repo("not a repo")),
            "\"not a repo\" is not a repository. Write it as owner/name, for example tovik/tiny.");
  EXPECT_EQ(dest::parse_repo("git@github.com:tovik/tiny.git").value(), "tovik/tiny");
  EXPECT_EQ(said(dest::clean_destination({"gitub-releases", "x", {}})),
            "Portlark does not know the destination gitub-releases. Did you mean github-releases? Known kinds: " +
                testkit::destination_kinds() + ".");
  // A blank label becomes the kind's display name and the spaces around the key repo go. The exact
  // text below also pins the field order and the defaults, an empty environment and the channel
  // stable.
  auto clean = dest::clean_destination({"github-releases", " ", {{" repo ", "a/b"}}});
  ASSERT_TRUE(clean) << clean.error().display();
  EXPECT_EQ(pl::json::to_compact(*clean),
            R"({"kind":"github-releases","label":"GitHub Releases","settings":{"repo":"a/b"},"environment":"","channel":"stable"})");
  EXPECT_EQ(dest::withdrawn_line(0), std::nullopt);
  EXPECT_EQ(said(dest::refuse_agent_settings({{"create_repo", "private"}})),
            "create_repo is not set through MCP: it only exists for tests and changes where your keys go or whom "
            "Portlark trusts.");
  auto ctx = pl::Context::open_for_tests(home);
  ASSERT_TRUE(ctx);
  // The fixture has one destination, at index 0, so 1 is the first index past the end.
  EXPECT_EQ(said(dest::drop_destination_noted(*ctx, "demo", 1)), "That destination is no longer there.");
}

}  // namespace
