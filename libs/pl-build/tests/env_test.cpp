// A build's environment: variables, secret values from the secret store, and
// the report of secrets without a value.
#include <gtest/gtest.h>

#include <set>

#include "pl/build/env.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "testkit/testkit.hpp"

namespace build = pl::build;
namespace sec = pl::secrets;

namespace {

// Values in memory; reads of the accounts in `broken` fail; every read counted.
struct Backend final : sec::SecretBackend {
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> broken;
  int reads = 0;
  pl::Result<std::optional<std::string>> get(std::string_view account) override {
    ++reads;
    if (broken.contains(account)) return std::unexpected(pl::msg("Keyring: it is locked."));
    auto it = values.find(account);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  pl::Result<std::optional<std::string>> get_quiet(std::string_view account) override { return get(account); }
  pl::Status set(std::string_view account, std::string_view value) override {
    values.insert_or_assign(std::string(account), std::string(value));
    return {};
  }
  pl::Status delete_(std::string_view account) override {
    values.erase(std::string(account));
    return {};
  }
};

struct Fixture {
  testkit::TempDir dir;
  pl::Context ctx = open();
  pl::model::Product product;

  Fixture() {
    product.id = "demo";
    product.name = "Demo";
    product.environments = {{"prod", {{"CI", "no"}, {"REGION", "eu"}}, {"API_KEY", "TOKEN", "SIGNING"}},
                            {"plain", {{"A", "1"}}, {}}};
  }
  pl::Context open() {
    auto c = pl::Context::open_with(dir / "store", sec::Secrets(dir / "index.json", std::make_unique<Backend>()),
                                    {.online = false, .prune = false});
    if (!c) throw std::runtime_error(c.error().display());
    return std::move(*c);
  }
  Backend& backend() { return dynamic_cast<Backend&>(ctx.secrets.backend()); }
};

}  // namespace

TEST(BuildEnv, ReadsSecretsInOrderAndNamesTheMissing) {
  Fixture f;
  f.backend().values = {{"env:demo:prod:SIGNING", "s1gn-value"},
                        {"env:demo:prod:API_KEY", "abcd1234"},
                        {"env:demo:other:TOKEN", "not this one"}};
  auto env = build::environment(f.ctx, f.product, "prod");
  ASSERT_TRUE(env) << env.error().display();
  EXPECT_EQ(env->secrets, (std::vector<std::pair<std::string, std::string>>{{"API_KEY", "abcd1234"},
                                                                             {"SIGNING", "s1gn-value"}}));
  EXPECT_EQ(env->missing, std::vector<std::string>{"TOKEN"});
  EXPECT_EQ(env->vars, (std::map<std::string, std::string>{{"CI", "no"}, {"REGION", "eu"}}));
}

TEST(BuildEnv, NoNameOrNoSecretsLeaveTheSecretStoreAlone) {
  Fixture f;
  auto none = build::environment(f.ctx, f.product, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->secrets.empty() && none->vars.empty() && none->missing.empty());
  auto plain = build::environment(f.ctx, f.product, "plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->vars.at("A"), "1");
  EXPECT_EQ(f.backend().reads, 0);
}

TEST(BuildEnv, UnknownNameAndStoreFailure) {
  Fixture f;
  auto unknown = build::environment(f.ctx, f.product, "staging");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not found: environment staging of Demo");

  // The first secret reads, the second fails: the error unchanged, the
  // third never asked for.
  f.backend().values = {{"env:demo:prod:API_KEY", "abcd1234"}};
  f.backend().broken = {"env:demo:prod:TOKEN"};
  auto failed = build::environment(f.ctx, f.product, "prod");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Keyring: it is locked.");
  EXPECT_EQ(f.backend().reads, 2);
}

TEST(BuildEnv, ReportOfMissingSecrets) {
  auto r = build::report_missing("prod", {"TOKEN", "SIGNING"});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"The secret TOKEN has no value in prod.",
                                                "The secret SIGNING has no value in prod."}));
  ASSERT_EQ(r.diagnostics.size(), 2u);
  EXPECT_EQ(pl::json::to_compact(r.diagnostics[0]),
            R"({"severity":"error","tool":"env","title":"Missing environment variable TOKEN",)"
            R"("message":"TOKEN is listed as a secret of prod but has no value in the keyring.","file":null,)"
            R"("line":null,"hint":"Set a value for TOKEN in the prod environment, then build again."})");
  EXPECT_EQ(r.diagnostics[1].title, "Missing environment variable SIGNING");
  EXPECT_TRUE(build::report_missing("prod", {}).lines.empty());
}
