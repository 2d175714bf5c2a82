#include <gtest/gtest.h>

#include "pl/library/context.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/announce.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/store/store.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace keycheck = pl::publish::keycheck;
using keycheck::CheckState;
using keycheck::KeyCheck;
using testkit::Reply;

std::string json_of(const KeyCheck& check) { return keycheck::to_json(check); }
const std::string kWaits = R"({"state":"saved","text":"Saved, not checked: no npm destination uses it yet, so it )"
                           R"(was sent nowhere. It is checked at the host of the first one."})";

class KeyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
    auto opened = pl::Context::open_for_tests(dir / "store");
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    ctx.emplace(std::move(*opened));
    std::string base = server.url("");
    if (base.ends_with('/')) base.pop_back();
    endpoints = keycheck::Endpoints::defaults();
    for (auto* field : {&endpoints.github, &endpoints.npm, &endpoints.crates, &endpoints.docker_hub, &endpoints.vercel,
                        &endpoints.netlify, &endpoints.app_store_connect, &endpoints.amo, &endpoints.gitlab})
      *field = base;
  }
  void TearDown() override { pl::publish::hosts::set_npm_public_for_tests(std::nullopt); }
  void secret(const std::string& account, const std::string& value) {
    ASSERT_TRUE(ctx->secrets.backend().set(account, value).has_value());  // blank values too
  }
  KeyCheck check(std::string_view account) { return keycheck::check_key_with(*ctx, endpoints, account); }
  // One product per call, its destinations in order.
  void product(const std::string& id, std::vector<pl::model::DestinationConfig> destinations) {
    pl::model::Product p;
    p.id = p.name = id;
    p.root = dir.path();
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = std::move(destinations);
    ASSERT_TRUE(ctx->store.save_product(p).has_value());
  }
  static pl::model::DestinationConfig npm(std::map<std::string, std::string> settings) {
    pl::model::DestinationConfig config{.kind = "npm", .label = "npm"};
    for (auto& [k, v] : settings) config.settings[k] = v;
    return config;
  }
  // "127.0.0.1:port" of a server.
  static std::string host_of(const testkit::HttpServer& s) {
    std::string u = s.url("").substr(std::string_view("http://").size());
    while (u.ends_with('/')) u.pop_back();
    return u;
  }
  std::string host() const { return host_of(server); }

  testkit::TempDir dir;
  testkit::HttpServer server;
  std::optional<pl::Context> ctx;
  keycheck::Endpoints endpoints;
};

TEST_F(KeyCheckTest, AccountsThatAreOnlySaved) {
  secret("npm:token", "   ");
  secret("github:token#work", "\t");
  const std::pair<std::string, std::string> cases[] = {
      {"ai:openai", R"({"state":"saved","text":"Saved"})"},
      {"ai:openai#work", R"({"state":"saved","text":"Saved"})"},
      {"npm:token", R"({"state":"saved","text":"Saved"})"},
      {"github:token#work", R"({"state":"saved","text":"Saved"})"},
      {"crates:token", R"({"state":"saved","text":"Saved"})"},
      {"asc:key_id", R"({"state":"saved","text":"Saved"})"},
      {"amo:issuer", R"({"state":"saved","text":"Saved"})"},
      {"slack:webhook", R"({"state":"saved","text":"Saved"})"},
      {"pypi:token", R"({"state":"saved","text":"Saved, checked on first publish. It lasts until you revoke it."})"},
      {"pypi:token#work", R"({"state":"saved","text":"Saved, checked on first publish. It lasts until you revoke it."})"},
      {"edge:client_id", R"({"state":"saved","text":"Saved, checked on first publish. It lasts 72 days."})"},
      {"webhook:secret", R"({"state":"saved","text":"Saved, checked on first publish"})"},
  };
  for (const auto& [account, want] : cases) EXPECT_EQ(json_of(check(account)), want) << account;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCheckTest, NpmVerdictsByStatus) {
  secret("npm:token", " tok ");
  // Publishing to npm's public registry, the one the default account's token is for.
  product("p", {npm({})});
  const std::string h = host();
  const std::pair<int, std::string> cases[] = {
      {401, R"({"state":"rejected","text":"Token rejected by )" + h + R"(: expired or revoked","link":"https://npm.example/creating-and-viewing-access-tokens"})"},
      {403, R"({"state":"rejected","text":"Token refused by )" + h + R"(: wrong scope or no access","link":"https://npm.example/creating-and-viewing-access-tokens"})"},
      {500, R"({"state":"unreachable","text":"Saved. )" + h + R"( answered 500, so it was not checked."})"},
      {200, R"({"state":"ok","text":"Connected as octo on )" + h + R"("})"},
  };
  for (const auto& [status, want] : cases) {
    server.on("/-/whoami", Reply{.status = status, .body = R"({"username":"octo"})", .content_type = "application/json"});
    EXPECT_EQ(json_of(check("npm:token")), want) << status;
  }
  auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("X-GitHub-Api-Version"), "");
}

TEST_F(KeyCheckTest, NpmWithoutAPublicRegistrySendsNothing) {
  secret("npm:token", "tok");
  product("p", {npm({})});
  endpoints.npm.clear();
  EXPECT_EQ(json_of(check("npm:token")), kWaits);
  EXPECT_TRUE(server.requests().empty());
}

// A token goes only to the registries its account's destinations publish to,
// each asked once and named in the verdict: never to npm's public registry
// for an account whose destination is another registry, and nowhere while no
// destination uses the account. Every server here records what reaches it.
TEST_F(KeyCheckTest, ANpmTokenGoesOnlyWhereItsDestinationsPublish) {
  testkit::HttpServer local, other;
  for (auto* s : {&local, &other})
    s->on("/-/whoami", Reply{.body = R"({"username":"alice"})", .content_type = "application/json"});
  server.on("/-/whoami", Reply{.body = R"({"username":"public"})", .content_type = "application/json"});
  const auto asked = [](const testkit::HttpServer& s) {
    size_t n = 0;
    for (const auto& r : s.requests()) n += r.path == "/-/whoami" && r.header("Authorization") == "Bearer tok-local";
    return std::pair{n, s.requests().size()};
  };
  secret("npm:token#local", "tok-local");
  secret("npm:token", "tok-public");
  // No destination yet: nothing is sent anywhere.
  EXPECT_EQ(json_of(check("npm:token#local")), kWaits);
  EXPECT_EQ(json_of(check("npm:token")), kWaits);
  // A destination of another registry with the account: that registry alone.
  product("p", {npm({{"registry", local.url("")}, {"account", "local"}})});
  EXPECT_EQ(json_of(check("npm:token#local")),
            R"({"state":"ok","text":"Connected as alice on )" + host_of(local) + R"("})");
  EXPECT_EQ(asked(local), (std::pair<size_t, size_t>{1, 1}));
  // The default account's token is for the public registry: a destination of
  // another registry without an account does not make it go there.
  product("q", {npm({{"registry", other.url("")}})});
  EXPECT_EQ(json_of(check("npm:token")), kWaits);
  // Used at two registries, it is asked at both, a refusal at one leading.
  product("r", {npm({{"registry", other.url("")}, {"account", "local"}}),
                npm({{"registry", local.url("") + "/"}, {"account", "local"}})});
  other.on("/-/whoami", Reply{.status = 403, .body = "{}", .content_type = "application/json"});
  EXPECT_EQ(json_of(check("npm:token#local")),
            R"({"state":"rejected","text":"Connected as alice on )" + host_of(local) + ". Token refused by " +
                host_of(other) + R"(: wrong scope or no access."})");
  EXPECT_EQ(asked(local), (std::pair<size_t, size_t>{2, 2}));
  EXPECT_EQ(asked(other), (std::pair<size_t, size_t>{1, 1}));
  // Plain http to another machine never carries it, and the verdict says
  // where it did not go and why; so does a host written with a final dot,
  // which a resolver need not take for this machine.
  product("r", {npm({{"registry", "http://10.0.0.1:18777"}, {"account", "local"}}),
                npm({{"registry", "http://localhost.:4873/"}, {"account", "local"}})});
  product("p", {});
  EXPECT_EQ(json_of(check("npm:token#local")),
            R"({"state":"saved","text":"Saved, not checked: not sent to http://10.0.0.1:18777/: plain http to )"
            R"(another machine; use https. Not sent to http://localhost.:4873/: plain http to localhost. with a )"
            R"(final dot, which is not taken for this machine; write localhost or 127.0.0.1, or use https."})");
  // Beside a registry it was asked at, the one it was not is named too.
  product("p", {npm({{"registry", local.url("")}, {"account", "local"}})});
  product("r", {npm({{"registry", "http://10.0.0.1:18777/"}, {"account", "local"}})});
  EXPECT_EQ(json_of(check("npm:token#local")),
            R"({"state":"saved","text":"Connected as alice on )" + host_of(local) +
                R"(. Not sent to http://10.0.0.1:18777/: plain http to another machine; use https."})");
  // The token saved without an account is not for another registry, so none is named for it.
  product("p", {});
  product("r", {npm({{"registry", "http://10.0.0.1:18777/"}})});
  EXPECT_EQ(json_of(check("npm:token")), kWaits);
  EXPECT_TRUE(server.requests().empty());
}

// A destination that names npm's public registry itself publishes there with
// either account, so both are checked there, at the address every other check
// of that registry uses.
TEST_F(KeyCheckTest, ADestinationNamingThePublicRegistryIsCheckedThere) {
  server.on("/-/whoami", Reply{.body = R"({"username":"octo"})", .content_type = "application/json"});
  secret("npm:token", "tok-public");
  secret("npm:token#work", "tok-work");
  product("p", {npm({{"registry", "https://registry.npm.example"}}),
                npm({{"registry", "https://registry.npm.example/"}, {"account", "work"}})});
  const std::string ok = R"({"state":"ok","text":"Connected as octo on )" + host() + R"("})";
  EXPECT_EQ(json_of(check("npm:token")), ok);
  EXPECT_EQ(json_of(check("npm:token#work")), ok);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-public");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-work");
}

TEST_F(KeyCheckTest, GitHubReadsTheProfileAndSendsItsVersionHeader) {
  secret("github:token#work", "ghp_work");
  server.on("/user", Reply{.body = R"({"login":"octo"})", .content_type = "application/json"});
  EXPECT_EQ(json_of(check("github:token#work")), R"({"state":"ok","text":"Connected as octo"})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer ghp_work");
  EXPECT_EQ(seen[0].header("X-GitHub-Api-Version"), "2022-11-28");
  // The refusal link is the one of the account without its profile.
  server.on("/user", Reply{.status = 401});
  auto refused = check("github:token#work");
  EXPECT_EQ(refused.state, CheckState::rejected);
  EXPECT_TRUE(refused.link.has_value());
  EXPECT_EQ(refused.link, KeyCheck::refused("github:token", "").link);
}

TEST_F(KeyCheckTest, NamesInTheAnswer) {
  secret("vercel:token", "v");
  std::string long_name(100, 'n');
  const std::pair<std::string, std::string> cases[] = {
      {R"({"user":{"username":"ann"}})", "Connected as ann"},
      {"not json", "Accepted by Vercel"},
      {R"({"user":{"username":"\u0001\u0002\u007f"}})", "Accepted by Vercel"},
      {R"({"user":{"username":")" + long_name + R"("}})", "Connected as " + long_name.substr(0, 64)},
      {R"({"user":{"username":7}})", "Accepted by Vercel"},
  };
  for (const auto& [body, want] : cases) {
    server.on("/v2/user", Reply{.body = body, .content_type = "application/json"});
    auto got = check("vercel:token");
    EXPECT_EQ(got.state, CheckState::ok) << body;
    EXPECT_EQ(got.text, want) << body;
  }
}

TEST_F(KeyCheckTest, CratesSendsTheTokenAsItIs) {
  secret("crates:token", "cio_abc");
  server.on("/api/v1/me", Reply{.body = R"({"user":{"login":"ferris"}})", .content_type = "application/json"});
  EXPECT_EQ(check("crates:token").text, "Connected as ferris");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "cio_abc");
}

TEST_F(KeyCheckTest, GitLabHostThatIsNotAHostSendsNothing) {
  secret("gitlab:token", "glpat");
  for (const char* host : {"gitlab.example.com/group", "ftp://gitlab.example.com", " / "}) {
    secret("gitlab:host", host);
    EXPECT_EQ(json_of(check("gitlab:host")),
              R"({"state":"rejected","text":"That is not a host. Write it like gitlab.example.com, with no path."})")
        << host;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCheckTest, GitLabOnAStoredHostOverTls) {
  auto cert = testkit::make_test_cert(dir.path());
  testkit::HttpServer tls(cert.cert, cert.key);
  pl::http::set_test_ca(cert.cert.string());
  secret("gitlab:token", "glpat");
  std::string host = "127.0.0.1:" + std::to_string(tls.port());
  secret("gitlab:host", "https://" + host + "/");
  tls.on("/api/v4/user", Reply{.body = R"({"username":"gl"})", .content_type = "application/json"});
  EXPECT_EQ(check("gitlab:token").text, "Connected as gl on " + host);
  tls.on("/api/v4/user", Reply{.status = 401});
  EXPECT_EQ(check("gitlab:token").text, "Token rejected by " + host + ": expired or revoked");
  auto seen = tls.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("PRIVATE-TOKEN"), "glpat");
  pl::http::set_test_ca("");
  EXPECT_TRUE(server.requests().empty());
}

// A GitLab token saved without its host is for the public GitLab, as
// publishing sends it: a destination on a host of its own never receives it
// from the check; it is asked at the public GitLab only while a destination
// of its account publishes there.
TEST_F(KeyCheckTest, AGitLabTokenWithoutItsHostGoesOnlyToThePublicGitLab) {
  auto cert = testkit::make_test_cert(dir.path());
  testkit::HttpServer own(cert.cert, cert.key);
  pl::http::set_test_ca(cert.cert.string());
  own.on("/api/v4/user", Reply{.body = R"({"username":"own"})", .content_type = "application/json"});
  server.on("/api/v4/user", Reply{.body = R"({"username":"gl"})", .content_type = "application/json"});
  const std::string own_host = "127.0.0.1:" + std::to_string(own.port());
  const auto gitlab = [](std::map<std::string, std::string> settings) {
    pl::model::DestinationConfig config{.kind = "gitlab-releases", .label = "GitLab"};
    config.settings = {{"repo", "group/project"}};
    for (auto& [k, v] : settings) config.settings[k] = v;
    return config;
  };
  secret("gitlab:token", "glpat-made-up");
  EXPECT_EQ(check("gitlab:token").text,
            "Saved, not checked: no GitLab destination uses it yet, so it was sent nowhere. It is checked at the host "
            "of the first one.");
  product("p", {gitlab({{"host", own_host}})});
  EXPECT_EQ(check("gitlab:token").text,
            "Saved, not checked: a GitLab token saved without its host is for " + std::string(pl::publish::hosts::kGitLabHost) +
                ", and no GitLab destination of this account publishes there, so it was sent nowhere. Save the host "
                "with the token to check it at " + own_host + ".");
  EXPECT_TRUE(own.requests().empty());
  EXPECT_TRUE(server.requests().empty());
  product("q", {gitlab({})});
  EXPECT_EQ(check("gitlab:token").text, "Connected as gl");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(own.requests().empty());
  pl::http::set_test_ca("");
}

TEST_F(KeyCheckTest, AppStoreConnectWithAnUnusableKeySendsNothing) {
  secret("asc:key_id", "K");
  secret("asc:issuer", "I");
  secret("asc:key_p8", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(json_of(check("asc:key_id")),
            R"({"state":"rejected","text":"The private key is not a .p8 key. Paste the whole file."})");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCheckTest, AppStoreConnectSignsAndRefusesWithTheKeyNoun) {
  auto made = testkit::run_program("/bin/sh", {"-c", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null"});
  ASSERT_EQ(made.status, 0);
  secret("asc:key_id", "K");
  secret("asc:issuer", "I");
  secret("asc:key_p8", made.out);
  server.on("/v1/apps", Reply{.body = R"({"data":[]})", .content_type = "application/json"});
  EXPECT_EQ(json_of(check("asc:key_p8")), R"({"state":"ok","text":"Accepted by App Store Connect"})");
  std::string auth = server.requests().at(0).header("Authorization");
  ASSERT_TRUE(auth.starts_with("Bearer "));
  EXPECT_EQ(std::count(auth.begin(), auth.end(), '.'), 2);
  server.on("/v1/apps", Reply{.status = 401});
  auto got = check("asc:issuer");
  EXPECT_EQ(got.text, "Key rejected by App Store Connect: expired or revoked");
}

TEST_F(KeyCheckTest, FirefoxAddOnsSendsAJwt) {
  secret("amo:issuer", "user:1");
  secret("amo:secret", "s");
  server.on("/api/v5/accounts/profile/", Reply{.body = R"({"name":"Fox"})", .content_type = "application/json"});
  EXPECT_EQ(check("amo:secret").text, "Connected as Fox");
  EXPECT_TRUE(server.requests().at(0).header("Authorization").starts_with("JWT "));
}

TEST_F(KeyCheckTest, DockerHubPostsTheLoginAndNamesTheUser) {
  secret("docker:docker.io", "dckr_pat");
  EXPECT_EQ(json_of(check("docker:docker.io")),
            R"({"state":"saved","text":"Saved. Add your Docker ID (not your email) to check it."})");
  EXPECT_TRUE(server.requests().empty());

  // The user name comes from a Docker Hub destination of the same profile.
  pl::model::Product product;
  product.id = product.name = "demo";
  product.root = dir.path();
  product.added = "2024-01-01T00:00:00Z";
  pl::model::DestinationConfig bare{.kind = "docker", .label = "Hub"};
  pl::model::DestinationConfig other = bare;
  other.settings = {{"username", "someone"}, {"account", "work"}};
  pl::model::DestinationConfig named = bare;
  named.settings = {{"username", "  whale  "}};
  product.destinations = {bare, other, named};
  ASSERT_TRUE(ctx->store.save_product(product).has_value());
  EXPECT_EQ(keycheck::docker_user(ctx->store, std::nullopt), "whale");
  EXPECT_EQ(keycheck::docker_user(ctx->store, "work"), "someone");
  EXPECT_EQ(keycheck::docker_user(ctx->store, "home"), std::nullopt);

  server.on("/v2/auth/token", Reply{.body = R"({"access_token":"x"})", .content_type = "application/json"});
  EXPECT_EQ(json_of(check("docker:docker.io")), R"({"state":"ok","text":"Connected as whale"})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"identifier":"whale","secret":"dckr_pat"})");
  secret("dockerhub:user", "me");
  server.on("/v2/auth/token", Reply{.status = 401});
  EXPECT_EQ(check("dockerhub:user").text, "Token rejected by Docker Hub: expired or revoked");
}

TEST_F(KeyCheckTest, WebhookAddressesAreCheckedWithoutSending) {
  secret("slack:webhook", "https://discord.com/api/webhooks/1/x");
  EXPECT_EQ(json_of(check("slack:webhook")),
            R"({"state":"rejected","text":"Not a Slack webhook address. It starts with https://hooks.slack.com/services/."})");
  secret("discord:webhook", " https://discordapp.com/api/webhooks/1/x ");
  EXPECT_EQ(json_of(check("discord:webhook")), R"({"state":"saved","text":"Saved, checked on first publish"})");
  EXPECT_TRUE(server.requests().empty());
}

TEST(AnnounceAddress, Problems) {
  namespace announce = pl::publish::announce;
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"webhook:url", "https://hooks.example/x", std::nullopt},
      {"webhook:url", "http://127.0.0.1:9/x", std::nullopt},
      {"webhook:url", "http://localhost/x", std::nullopt},
      {"webhook:url", "http://hooks.example/x", "Not a web address. It starts with https://."},
      {"webhook:url", "hooks.example", "Not a web address. It starts with https://."},
      {"slack:webhook", "https://hooks.slack.com/services/T/B/x", std::nullopt},
      {"discord:webhook", "https://discord.com/api/webhooks/1/x", std::nullopt},
      {"discord:webhook", "https://hooks.slack.com/services/T",
       "Not a Discord webhook address. It starts with https://discord.com/api/webhooks/."},
      {"github:token", "anything", std::nullopt},
  };
  for (const auto& [key, text, want] : cases) EXPECT_EQ(announce::address_problem(key, text), want) << key << " " << text;
  auto refused = announce::parse_address(announce::Service::webhook, "ftp://x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "The webhook address saved in Accounts is not a web address that starts with https://. Paste it again.");
}

TEST(KeyCheckWords, CleanCapitalizeAndNameAt) {
  EXPECT_EQ(keycheck::clean(" a\x01" "b\n "), "ab");
  EXPECT_EQ(keycheck::clean("\xc2\x85x"), "x");  // U+0085 is a control character
  EXPECT_EQ(keycheck::capitalize("\xc3\x9f" "x"), "SSx");  // ß has a two-letter upper case
  EXPECT_EQ(keycheck::capitalize("\xc3\xa9t\xc3\xa9"), "\xc3\x89t\xc3\xa9");
  EXPECT_EQ(keycheck::capitalize(""), "");
  auto value = pl::json::Value::object({{"a", pl::json::Value::object({{"b", " x "}})}});
  EXPECT_EQ(keycheck::name_at(value, {"a", "b"}), "x");
  EXPECT_EQ(keycheck::name_at(value, {"a"}), std::nullopt);
  EXPECT_EQ(keycheck::name_at(value, {"a", "c"}), std::nullopt);
}

TEST(KeyCheckWords, Refusals) {
  EXPECT_EQ(keycheck::refusal("asc:key_p8", "App Store Connect", 403).text,
            "Key refused by App Store Connect: wrong scope or no access");
  EXPECT_EQ(keycheck::refusal("ai:openai", "X", 401).link, std::nullopt);
}

}  // namespace
