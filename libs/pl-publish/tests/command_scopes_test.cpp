// Secret scopes of own-command destinations on a temporary store with
// secrets in memory, and approval requests that still read the shared accounts.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/runner/own_command.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace command = pl::publish::command;
using pl::model::DestinationConfig;

// Checks how secrets of own-command destinations move from shared accounts such as command:API_KEY
// to accounts with the destination's scope in the name. Tests save products whose destinations
// come from this helper, store values, in some cases file an approval request, and then call
// migrate_legacy or ensure_scope. They read settings and secrets back from the context to see what
// was copied, kept or removed. Requests must be filed before the migration, which looks at them to
// decide whether a shared account may go. The helper sets commands and env after copying more, so
// they replace entries of the same name there.
DestinationConfig own(std::string env, std::map<std::string, std::string> more = {}) {
  DestinationConfig d;
  d.kind = "command";
  d.label = "Deploy";
  d.settings = std::move(more);
  d.settings["commands"] = "true";
  d.settings["env"] = std::move(env);
  return d;
}

struct Scopes : ::testing::Test {
  testkit::TempDir t;
  // Opened inside t, so t has to be declared first.
  pl::Context ctx = *pl::Context::open_for_tests(t / "store");

  // A failed ASSERT here ends only this helper, not the test that called it.
  void product(const std::string& id, std::vector<DestinationConfig> destinations) {
    pl::model::Product p;
    p.id = id;
    p.name = id;
    p.root = t.path();
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = std::move(destinations);
    ASSERT_TRUE(ctx.store.save_product(p));
  }
  // Reads the product from the store again on each call, so it shows what was saved. The product
  // and the index must exist.
  DestinationConfig stored(const std::string& id, size_t index) { return ctx.store.product(id)->destinations[index]; }
  std::string scope_of(const std::string& id, size_t index) {
    // The contains check tells a destination without a scope apart and gives an empty string for
    // it.
    auto s = stored(id, index).settings;
    return s.contains("scope") ? s["scope"] : "";
  }
  std::optional<std::string> value(const std::string& key) { return *ctx.secrets.get(key); }
  // Files a request that names its settings in just one place. With in_payload they are in a
  // publish input and the plan has no steps; without it the payload is an empty object and they
  // are in the plan step of a rollback. This way a test can show that either place alone is
  // searched.
  void request(pl::approvals::ApprovalState state, const DestinationConfig& config, bool in_payload) {
    pl::approvals::Plan plan;
    pl::approvals::PlanStep step;
    step.description = "Run your command";
    step.own = pl::approvals::OwnStep::from_settings(config.label, pl::approvals::exact_settings(config.settings));
    plan.steps.push_back(step);
    pl::json::Value payload = pl::json::Value(pl::json::Object{});
    if (in_payload) {
      pl::publish::PublishInput in;
      in.product.id = "a";
      in.product.name = "a";
      in.product.root = t.path();
      in.product.added = "2024-01-01T00:00:00Z";
      in.config = config;
      in.version = "1.0.0";
      payload = pl::json::to_value(in);
      plan.steps.clear();
    }
    auto filed = ctx.approvals.request("a", in_payload ? "publish" : "rollback", payload, plan,
                                       pl::approvals::Requester::app);
    ASSERT_TRUE(filed);
    // A pending request is left undecided. For the others decide gets true for approved and false
    // for rejected.
    if (state != pl::approvals::ApprovalState::pending)
      ASSERT_TRUE(ctx.approvals.decide(filed->id, state == pl::approvals::ApprovalState::approved));
  }
};

TEST_F(Scopes, MigrationGivesEachDestinationItsOwnCopy) {
  // The two destinations use the same variable, but the second already has a scope and its own
  // value. The migration must give the first a scope and leave the second alone.
  product("a", {own("API_KEY"), own("API_KEY", {{"scope", "a.0123456789ab"}})});
  product("b", {own("API_KEY, EMPTY, KEPT")});
  ASSERT_TRUE(ctx.secrets.set("command:API_KEY", "shared"));
  ASSERT_TRUE(ctx.secrets.backend().set("command:EMPTY", ""));
  ASSERT_TRUE(ctx.secrets.set("command:KEPT", "old"));
  ASSERT_TRUE(ctx.secrets.set("command:a.0123456789ab.API_KEY", "mine"));

  ASSERT_TRUE(command::migrate_legacy(ctx, std::nullopt));
  const std::string a = scope_of("a", 0), b = scope_of("b", 0);
  EXPECT_TRUE(pl::own_command::is_scope_of(a, "a")) << a;
  EXPECT_TRUE(pl::own_command::is_scope_of(b, "b")) << b;
  EXPECT_EQ(scope_of("a", 1), "a.0123456789ab");  // already scoped: left as it is
  // The shared value had two unscoped readers, the first destination of a and the one of b, so it
  // is copied twice before it is removed.
  EXPECT_EQ(value("command:" + a + ".API_KEY"), "shared");
  EXPECT_EQ(value("command:" + b + ".API_KEY"), "shared");
  EXPECT_EQ(value("command:a.0123456789ab.API_KEY"), "mine");
  // An empty value is not copied to the new scope, but its shared account is removed like the
  // others.
  EXPECT_FALSE(ctx.secrets.has("command:" + b + ".EMPTY"));
  for (const char* gone : {"command:API_KEY", "command:EMPTY", "command:KEPT"}) EXPECT_FALSE(ctx.secrets.has(gone)) << gone;
  EXPECT_EQ(value("command:" + b + ".KEPT"), "old");
}

TEST_F(Scopes, ValuesMoveWithinTheirProfileAndNeverOverwrite) {
  // The first destination uses the profile work, so it reads command:API_KEY#work and not
  // command:API_KEY. The value keeps its profile suffix when it moves.
  product("a", {own("API_KEY", {{"account", "work"}}), own("TOKEN")});
  ASSERT_TRUE(ctx.secrets.set("command:API_KEY#work", "work-value"));
  ASSERT_TRUE(ctx.secrets.set("command:API_KEY", "default-value"));
  ASSERT_TRUE(ctx.secrets.set("command:TOKEN", "shared"));
  // Filed before the migration: the shared TOKEN stays while it waits.
  request(pl::approvals::ApprovalState::pending, own("TOKEN"), true);

  ASSERT_TRUE(command::migrate_legacy(ctx, std::nullopt));
  EXPECT_EQ(value("command:" + scope_of("a", 0) + ".API_KEY#work"), "work-value");
  EXPECT_FALSE(ctx.secrets.has("command:API_KEY#work"));
  EXPECT_EQ(value("command:API_KEY"), "default-value");  // no destination read it
  EXPECT_EQ(value("command:TOKEN"), "shared");
  EXPECT_EQ(command::env_accounts(stored("a", 0)),
            (std::vector<std::string>{"command:" + scope_of("a", 0) + ".API_KEY#work"}));
}

TEST_F(Scopes, RequestsStillReadingSharedAccountsKeepThem) {
  struct Case {
    pl::approvals::ApprovalState state;
    bool in_payload;
    bool kept;
  };
  using S = pl::approvals::ApprovalState;
  // Pending and approved requests can still run, so they keep the shared account, one case for
  // each place the settings can be. A rejected request keeps nothing, wherever its settings are.
  for (auto c : {Case{S::pending, true, true}, Case{S::approved, false, true}, Case{S::rejected, true, false},
                 Case{S::rejected, false, false}}) {
    testkit::TempDir store;
    // A new store for each case, so requests and secrets of the case before cannot affect the
    // result.
    ctx = *pl::Context::open_for_tests(store / "store");
    product("a", {own("API_KEY")});
    ASSERT_TRUE(ctx.secrets.set("command:API_KEY", "shared"));
    request(c.state, own("API_KEY"), c.in_payload);
    ASSERT_TRUE(command::migrate_legacy(ctx, std::nullopt));
    EXPECT_EQ(ctx.secrets.has("command:API_KEY"), c.kept) << c.in_payload << " " << int(c.state);
  }
}

TEST_F(Scopes, EnsureScopeTouchesOnlyAnUnscopedOwnCommand) {
  DestinationConfig gh;
  gh.kind = "github-releases";
  gh.label = "GitHub";
  product("a", {gh, own("API_KEY")});
  // Index 0 is another kind of destination, index 2 is one past the end, and the product nope does
  // not exist. All three calls succeed without doing anything, so callers need not check first.
  ASSERT_TRUE(command::ensure_scope(ctx, "a", 0));
  ASSERT_TRUE(command::ensure_scope(ctx, "a", 2));
  ASSERT_TRUE(command::ensure_scope(ctx, "nope", 0));
  EXPECT_EQ(scope_of("a", 1), "");
  ASSERT_TRUE(command::ensure_scope(ctx, "a", 1));
  EXPECT_TRUE(pl::own_command::is_scope_of(scope_of("a", 1), "a"));
}

TEST_F(Scopes, EnvAccounts) {
  // Spaces and commas both separate names, and a repeated name counts once: "A B,A" gives A and B.
  // Scope and profile go around the name, as in command:p.0123456789ab.A#team. A bad profile gives
  // no accounts instead of falling back to the default one, and a name that starts with a digit is
  // left out.
  for (auto [config, accounts] : std::vector<std::pair<DestinationConfig, std::vector<std::string>>>{
           {own("A B,A"), {"command:A", "command:B"}},
           {own("A", {{"scope", "p.0123456789ab"}, {"account", "team"}}), {"command:p.0123456789ab.A#team"}},
           {own("A", {{"account", "bad profile!"}}), {}},
           {own("1A"), {}},
       })
    EXPECT_EQ(command::env_accounts(config), accounts) << config.settings["env"];
}

}  // namespace
