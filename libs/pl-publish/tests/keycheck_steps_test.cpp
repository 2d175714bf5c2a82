// The checks that take more than one request or read the configured
// destinations: GitHub's container registry, the Chrome sign-in, the Google
// Play key, the Cloudflare token and the bucket keys.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pl/base/encoding.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/store/store.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace keycheck = pl::publish::keycheck;
using keycheck::CheckState;
using keycheck::KeyCheck;
using testkit::Reply;

constexpr std::string_view kGhcrLink = "https://github.com/settings/tokens/new?scopes=write:packages";
constexpr std::string_view kChromeLink = "https://console.cloud.google.com/apis/credentials";
constexpr std::string_view kPlayLink = "https://console.cloud.google.com/iam-admin/serviceaccounts";

Reply json_reply(int status, std::string body, testkit::HeaderList headers = {}) {
  return Reply{.status = status, .headers = std::move(headers), .body = std::move(body), .content_type = "application/json"};
}

// The claims of a signed token, read back.
pl::json::Value claims_of(std::string_view token) {
  auto first = token.find('.');
  auto second = token.find('.', first + 1);
  std::string part(token.substr(first + 1, second - first - 1));
  for (auto& c : part) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (part.size() % 4) part += '=';
  auto bytes = pl::base64::decode(part);
  if (!bytes) return {};
  auto value = pl::json::parse_value(std::string(bytes->begin(), bytes->end()));
  return value ? *value : pl::json::Value();
}

std::string form_field(std::string_view body, std::string_view name) {
  std::string key = std::string(name) + "=";
  size_t at = body.starts_with(key) ? 0 : body.find("&" + key);
  if (at == std::string_view::npos) return {};
  if (at > 0) ++at;
  size_t end = body.find('&', at);
  return std::string(body.substr(at + key.size(), end == std::string_view::npos ? end : end - at - key.size()));
}

class KeyCheckSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = pl::Context::open_for_tests(dir / "store");
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    ctx.emplace(std::move(*opened));
    std::string base = server.url("");
    if (base.ends_with('/')) base.pop_back();
    endpoints = keycheck::Endpoints::defaults();
    for (auto* field : {&endpoints.github, &endpoints.cloudflare, &endpoints.oauth, &endpoints.android_publisher})
      *field = base;
  }
  void secret(const std::string& account, const std::string& value) {
    ASSERT_TRUE(ctx->secrets.backend().set(account, value).has_value());
  }
  KeyCheck check(std::string_view account) { return keycheck::check_key_with(*ctx, endpoints, account); }
  std::string json(std::string_view account) { return keycheck::to_json(check(account)); }
  // One product per call, its destinations in order.
  void product(const std::string& id, std::vector<pl::model::DestinationConfig> destinations,
               std::optional<std::string> bundle_id = std::nullopt) {
    pl::model::Product p;
    p.id = p.name = id;
    p.root = dir.path();
    p.added = "2024-01-01T00:00:00Z";
    p.bundle_id = std::move(bundle_id);
    p.destinations = std::move(destinations);
    ASSERT_TRUE(ctx->store.save_product(p).has_value());
  }
  std::string service_key() {
    auto made = testkit::run_program("/bin/sh", {"-c", "openssl genpkey -algorithm RSA 2>/dev/null"});
    EXPECT_EQ(made.status, 0);
    return pl::json::to_compact(pl::json::Value::object(
        {{"type", "service_account"}, {"client_email", "bot@app.iam.example"}, {"private_key", made.out}}));
  }

  testkit::TempDir dir;
  testkit::HttpServer server;
  std::optional<pl::Context> ctx;
  keycheck::Endpoints endpoints;
};

pl::model::DestinationConfig destination(std::string kind, std::map<std::string, std::string> settings) {
  pl::model::DestinationConfig config{.kind = std::move(kind), .label = "Dest"};
  for (auto& [k, v] : settings) config.settings[k] = v;
  return config;
}

// ---------------------------------------------------------------- GitHub Container Registry

TEST_F(KeyCheckSteps, GhcrScopesAndLogins) {
  secret("docker:ghcr.io", "ghp_classic");
  const std::string no_scope = R"({"state":"rejected","text":"This token has no write:packages scope: make a classic token with it","link":")" +
                               std::string(kGhcrLink) + R"("})";
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> scopes;
    std::string want;
  };
  const Case cases[] = {
      {200, R"({"login":"octo"})", "repo, write:packages", R"({"state":"ok","text":"Connected as octo, can write packages"})"},
      {200, R"({"login":"octo"})", "write:packages", R"({"state":"ok","text":"Connected as octo, can write packages"})"},
      {200, "{}", " repo ,write:packages ", R"({"state":"ok","text":"Connected as this token, can write packages"})"},
      {200, R"({"login":"octo"})", "repo, read:packages", no_scope},
      {200, R"({"login":"octo"})", "repo, write:packages:x", no_scope},
      {200, R"({"login":"octo"})", std::nullopt, no_scope},
      {401, "", std::nullopt,
       R"({"state":"rejected","text":"Token rejected by GitHub: expired or revoked","link":")" + std::string(kGhcrLink) + R"("})"},
      {201, "{}", "write:packages", R"({"state":"unreachable","text":"Saved. GitHub answered 201, so it was not checked."})"},
  };
  for (const auto& c : cases) {
    testkit::HeaderList headers;
    if (c.scopes) headers.emplace_back("X-OAuth-Scopes", *c.scopes);
    server.on("/user", json_reply(c.status, c.body, headers));
    EXPECT_EQ(json("docker:ghcr.io"), c.want) << c.body << " " << c.scopes.value_or("none");
  }
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer ghp_classic");
  EXPECT_EQ(seen.header("X-GitHub-Api-Version"), "2022-11-28");
}

TEST_F(KeyCheckSteps, GhcrFineGrainedTokensAreRefusedWithoutARequest) {
  secret("docker:ghcr.io#work", "github_pat_11AAA");
  EXPECT_EQ(json("docker:ghcr.io#work"),
            R"({"state":"rejected","text":"GitHub packages do not take fine-grained tokens: make a classic token with write:packages","link":")" +
                std::string(kGhcrLink) + R"("})");
  EXPECT_TRUE(server.requests().empty());
  // Shorter than the prefix: an ordinary token.
  secret("docker:ghcr.io", "github_pat");
  server.on("/user", json_reply(200, R"({"login":"o"})", {{"x-oauth-scopes", "write:packages"}}));
  EXPECT_EQ(check("docker:ghcr.io").state, CheckState::ok);
  EXPECT_EQ(json("docker:ghcr.io#none"), R"({"state":"saved","text":"Saved"})");
}

// ---------------------------------------------------------------- Chrome

TEST_F(KeyCheckSteps, ChromeNeedsAllThreeSecrets) {
  secret("chrome:client_id", "cid");
  EXPECT_EQ(json("chrome:client_id"), R"({"state":"saved","text":"Saved"})");
  secret("chrome:client_secret", "cs");
  EXPECT_EQ(json("chrome:refresh_token"), R"({"state":"saved","text":"Saved"})");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCheckSteps, ChromeTokenAnswers) {
  secret("chrome:client_id#work", "cid.apps");
  secret("chrome:client_secret#work", "c s&=");
  secret("chrome:refresh_token#work", "1//rt");
  const std::string link = std::string(kChromeLink);
  const std::tuple<int, std::string, std::string> cases[] = {
      {200, R"({"access_token":"ya29","expires_in":3599})", R"({"state":"ok","text":"Google accepted the sign in"})"},
      {400, R"({"error":"invalid_grant"})",
       R"({"state":"rejected","text":"Google sign in expired or was revoked: sign in with Google again","link":")" + link + R"("})"},
      {401, R"({"error":"invalid_client"})",
       R"({"state":"rejected","text":"Google does not accept this client ID and secret: check both","link":")" + link + R"("})"},
      {400, R"({"error":"unauthorized_client"})",
       R"({"state":"rejected","text":"Google does not accept this client ID and secret: check both","link":")" + link + R"("})"},
      {400, R"({"error":"something_else"})",
       R"({"state":"rejected","text":"Google refused the sign in: sign in with Google again","link":")" + link + R"("})"},
      {401, "not json", R"({"state":"rejected","text":"Google refused the sign in: sign in with Google again","link":")" + link + R"("})"},
      {500, R"({"error":7})", R"({"state":"unreachable","text":"Saved. Google answered 500, so it was not checked."})"},
      {200, "{}", R"({"state":"unreachable","text":"Saved. Google answered 200, so it was not checked."})"},
  };
  for (const auto& [status, body, want] : cases) {
    server.on("POST", "/token", json_reply(status, body));
    EXPECT_EQ(json("chrome:client_secret#work"), want) << status << " " << body;
  }
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.body, "client_id=cid.apps&client_secret=c%20s%26%3D&refresh_token=1%2F%2Frt&grant_type=refresh_token");
}

// ---------------------------------------------------------------- Google Play

TEST_F(KeyCheckSteps, PlayKeysThatAreNotServiceAccountKeysSendNothing) {
  const std::string not_key = R"({"state":"rejected","text":"The key is not a service account key. Choose the .json file again."})";
  for (std::string bad : {"not json", R"({"client_email":"a@b"})", R"({"client_email":"a@b","private_key":5})",
                          R"(["client_email","private_key"])"}) {
    secret("play:service_account_json", bad);
    EXPECT_EQ(json("play:service_account_json"), not_key) << bad;
  }
  secret("play:service_account_json",
         R"({"client_email":"a@b","private_key":"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"})");
  EXPECT_EQ(json("play:service_account_json"),
            R"({"state":"rejected","text":"The private key in the file cannot sign: make a new JSON key","link":")" +
                std::string(kPlayLink) + R"("})");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCheckSteps, PlayTokenRefusalsAndNoApp) {
  secret("play:service_account_json", service_key());
  server.on("POST", "/token", json_reply(200, R"({"access_token":"ya29.x"})"));
  // A Google Play destination under another profile does not count.
  product("a", {destination("google-play", {{"package_name", "com.other"}, {"account", "work"}})});
  EXPECT_EQ(json("play:service_account_json"),
            R"({"state":"ok","text":"Google accepted the key. Access to the app is checked on the first publish."})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(form_field(seen[0].body, "grant_type"), "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer");
  EXPECT_TRUE(seen[0].body.starts_with("grant_type="));
  auto claims = claims_of(form_field(seen[0].body, "assertion"));
  EXPECT_EQ(pl::json::to_compact(*claims.find("iss")), R"("bot@app.iam.example")");
  EXPECT_EQ(pl::json::to_compact(*claims.find("scope")), R"("https://www.googleapis.com/auth/androidpublisher")");
  EXPECT_EQ(pl::json::to_compact(*claims.find("aud")), "\"" + server.url("/token") + "\"");

  const std::pair<int, std::string> refusals[] = {
      {400, R"({"state":"rejected","text":"Google refused this key: it was deleted or disabled. Make a new JSON key","link":")" + std::string(kPlayLink) + R"("})"},
      {403, R"({"state":"rejected","text":"Google refused this key: it was deleted or disabled. Make a new JSON key","link":")" + std::string(kPlayLink) + R"("})"},
      {402, R"({"state":"unreachable","text":"Saved. Google answered 402, so it was not checked."})"},
  };
  for (const auto& [status, want] : refusals) {
    server.on("POST", "/token", json_reply(status, R"({"error":"invalid_grant"})"));
    EXPECT_EQ(json("play:service_account_json"), want) << status;
  }
}

TEST_F(KeyCheckSteps, PlayAppAccessByProfileAndPackage) {
  secret("play:service_account_json#work", service_key());
  server.on("POST", "/token", json_reply(200, R"({"access_token":"ya29.x"})"));
  // The first destination of the profile that yields a name: the bundle id
  // stands in for a missing package name; a blank one yields nothing.
  product("a", {destination("google-play", {{"package_name", " "}, {"account", "work"}})}, " ");
  product("b", {destination("cloudflare", {{"account", "work"}}),
                destination("google-play", {{"account", "work"}})},
          "com.example.app");
  product("c", {destination("google-play", {{"package_name", "com.later"}, {"account", "work"}})});
  const std::string path = "/androidpublisher/v3/applications/com.example.app/reviews";
  const std::pair<int, std::string> cases[] = {
      {200, R"({"state":"ok","text":"Google Play lets bot@app.iam.example read com.example.app"})"},
      {403, R"x({"state":"unreachable","text":"Google accepted the key, but Play Console shows no access to com.example.app for bot@app.iam.example yet: invite it in Users and permissions with app permissions (it can take a while to apply)"})x"},
      {404, R"({"state":"unreachable","text":"Google accepted the key, but Play Console does not know com.example.app: create the app and make the first release by hand"})"},
      {500, R"({"state":"unreachable","text":"Saved. Google Play answered 500, so access to the app was not checked."})"},
  };
  for (const auto& [status, want] : cases) {
    server.on(path, json_reply(status, "{}"));
    EXPECT_EQ(json("play:service_account_json#work"), want) << status;
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[1].target, path + "?maxResults=1");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer ya29.x");
}

TEST_F(KeyCheckSteps, PlayPackageNameStaysOneSegment) {
  secret("play:service_account_json", service_key());
  server.on("POST", "/token", json_reply(200, R"({"access_token":"ya29.x"})"));
  product("a", {destination("google-play", {{"package_name", " x/../../other?q#f "}})});
  check("play:service_account_json");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/androidpublisher/v3/applications/x%2F..%2F..%2Fother%3Fq%23f/reviews?maxResults=1");
}

// ---------------------------------------------------------------- Cloudflare

TEST_F(KeyCheckSteps, CloudflareUserAndAccountAnswers) {
  secret("cloudflare:token", "cf");
  struct Case {
    bool account_id;
    int user, account;
    std::string user_body, account_body, want;
  };
  const std::string rejected =
      R"({"state":"rejected","text":"Token rejected by Cloudflare: expired or revoked","link":"https://dash.cloudflare.com/profile/api-tokens"})";
  const std::string unclear = R"({"state":"unreachable","text":"Saved. Cloudflare did not answer clearly, so it was not checked."})";
  const Case cases[] = {
      {false, 401, 0, "", "",
       R"({"state":"saved","text":"Saved. Cloudflare can confirm an account token only with the Account ID: checked on the first publish."})"},
      {false, 200, 0, R"({"result":{"status":"active"}})", "", R"({"state":"ok","text":"Token is active"})"},
      {false, 200, 0, R"({"result":{"status":"dis\u0001abled"}})", "",
       R"({"state":"rejected","text":"Cloudflare says the token is disabled","link":"https://dash.cloudflare.com/profile/api-tokens"})"},
      {false, 200, 0, R"({"result":{}})", "", R"({"state":"ok","text":"Accepted by Cloudflare"})"},
      {false, 500, 0, "", "", unclear},
      {true, 401, 200, "", R"({"result":{"status":"active"}})", R"({"state":"ok","text":"Token is active"})"},
      {true, 200, 200, R"({"result":{"status":"expired"}})", R"({"result":{"status":"active"}})",
       R"({"state":"rejected","text":"Cloudflare says the token is expired","link":"https://dash.cloudflare.com/profile/api-tokens"})"},
      {true, 401, 403, "", "", rejected},
      {true, 401, 500, "", "", unclear},
  };
  const std::string account_path = "/accounts/ab%2F..%3Fc/tokens/verify";
  for (const auto& c : cases) {
    product("p", {destination("cloudflare", {{"account_id", c.account_id ? " ab/..?c " : " "}})});
    server.on("/user/tokens/verify", json_reply(c.user, c.user_body));
    server.on(account_path, json_reply(c.account, c.account_body));
    EXPECT_EQ(json("cloudflare:token"), c.want) << c.user << " " << c.account << " " << c.account_id;
  }
  // The user answer first, then the account one, both with the token.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 13u);
  EXPECT_EQ(seen[5].path, "/user/tokens/verify");
  EXPECT_EQ(seen[6].target, account_path);
  EXPECT_EQ(seen[6].header("Authorization"), "Bearer cf");
}

TEST_F(KeyCheckSteps, DotSegmentsSendNothing) {
  secret("cloudflare:token", "cf");
  secret("play:service_account_json", service_key());
  server.on("POST", "/token", json_reply(200, R"({"access_token":"ya29.x"})"));
  for (std::string bad : {".", ".."}) {
    product("p", {destination("cloudflare", {{"account_id", bad}}), destination("google-play", {{"package_name", bad}})});
    for (auto [account, key] : {std::pair{"cloudflare:token", "account_id"}, {"play:service_account_json", "package_name"}})
      EXPECT_EQ(json(account),
                fmt::format(R"({{"state":"unreachable","text":"Saved, not checked: the destination's \"{}\" cannot be )"
                            R"(empty, \".\" or \"..\" (it goes into the service's address as one part). Correct the )"
                            R"(setting."}})",
                            key))
          << bad;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCheckSteps, CloudflareWithoutAnAnswer) {
  secret("cloudflare:token", "cf");
  const auto closed = testkit::refused_port();
  endpoints.cloudflare = closed.url();
  EXPECT_EQ(json("cloudflare:token"), R"({"state":"unreachable","text":"Saved. Could not reach Cloudflare, so it was not checked."})");
  product("p", {destination("cloudflare", {{"account_id", "abc"}})});
  EXPECT_EQ(json("cloudflare:token"), R"({"state":"unreachable","text":"Saved. Cloudflare did not answer clearly, so it was not checked."})");
}

TEST_F(KeyCheckSteps, BucketKeysListTheFirstBucketOfTheirAccount) {
  // One key alone is kept without a look; so are keys without a bucket to try them on.
  secret("s3:access_key_id#work", "AKID");
  EXPECT_EQ(json("s3:access_key_id#work"), R"({"state":"saved","text":"Saved"})");
  secret("s3:secret_access_key#work", "SECRET");
  EXPECT_EQ(json("s3:secret_access_key#work"),
            R"({"state":"saved","text":"Saved. Add a bucket destination and the keys are checked against it."})");
  product("a", {destination("bucket", {{"bucket", "other"}, {"endpoint", "http://127.0.0.1:1"}}),
                destination("bucket", {{"bucket", "my-bucket"}, {"endpoint", server.url("")}, {"account", "work"}})});
  const std::string list = "/my-bucket?list-type=2&max-keys=1";
  const std::pair<Reply, std::string> cases[] = {
      {Reply{.status = 200}, R"({"state":"ok","text":"Connected to my-bucket"})"},
      {Reply{.status = 403, .body = "<Error><Code>AccessDenied</Code></Error>"},
       R"({"state":"saved","text":"Saved. The key cannot list my-bucket, so uploads may still work: checked on the first publish."})"},
      {Reply{.status = 403},
       R"({"state":"saved","text":"Saved. The key cannot list my-bucket, so uploads may still work: checked on the first publish."})"},
      {Reply{.status = 403, .body = "<Code>SignatureDoesNotMatch</Code>"},
       R"({"state":"rejected","text":"The secret access key does not match the access key ID, or the region is wrong. Check both keys and the region."})"},
      {Reply{.status = 401, .body = "<Code>Other</Code>"},
       R"({"state":"rejected","text":"The key was refused (HTTP 401). Check the keys, and that they may write to my-bucket."})"},
      {Reply{.status = 404, .body = "<Code>NoSuchBucket</Code>"},
       R"({"state":"unreachable","text":"Saved. There is no bucket called my-bucket here. Check the name, the region and the endpoint."})"},
      {Reply{.status = 301}, R"({"state":"unreachable","text":"Saved. The bucket lives in another region or at another address. Check the region and the endpoint."})"},
  };
  for (const auto& [reply, want] : cases) {
    server.on("GET", list, reply);
    EXPECT_EQ(json("s3:session_token#work"), want) << reply.status;
  }
  const auto seen = server.requests().back();
  EXPECT_TRUE(seen.header("authorization").starts_with("AWS4-HMAC-SHA256 Credential=AKID/")) << seen.header("authorization");
  EXPECT_EQ(seen.header("x-amz-security-token"), "");
}

// Keys used by buckets at two endpoints are asked at each of them, once, and
// a bucket of another account never sees them: each server records what
// reaches it.
TEST_F(KeyCheckSteps, BucketKeysGoToEachOfTheirBucketsEndpointsAlone) {
  testkit::HttpServer second, others;
  secret("s3:access_key_id#work", "AKID");
  secret("s3:secret_access_key#work", "SECRET");
  product("a", {destination("bucket", {{"bucket", "one"}, {"endpoint", server.url("")}, {"account", "work"}}),
                destination("bucket", {{"bucket", "theirs"}, {"endpoint", others.url("")}})});
  product("b", {destination("bucket", {{"bucket", "two"}, {"endpoint", second.url("")}, {"account", "work"}}),
                destination("bucket", {{"bucket", "one"}, {"endpoint", server.url("")}, {"account", "work"}})});
  server.on("GET", "/one?list-type=2&max-keys=1", Reply{.status = 200});
  second.on("GET", "/two?list-type=2&max-keys=1", Reply{.status = 403, .body = "<Code>InvalidAccessKeyId</Code>"});
  const KeyCheck got = check("s3:access_key_id#work");
  EXPECT_EQ(got.state, CheckState::rejected) << got.text;
  EXPECT_TRUE(got.text.starts_with("Connected to one. ")) << got.text;
  for (const auto* s : {&server, &second}) {
    ASSERT_EQ(s->requests().size(), 1u);
    EXPECT_TRUE(s->requests()[0].header("authorization").starts_with("AWS4-HMAC-SHA256 Credential=AKID/"));
  }
  EXPECT_TRUE(others.requests().empty());
}

TEST_F(KeyCheckSteps, DestinationSettingReadsProfilesInOrder) {
  product("a", {destination("cloudflare", {{"account_id", "  "}}), destination("cloudflare", {{"account", "bad name!"}, {"account_id", "x"}}),
                destination("cloudflare", {{"account_id", "first"}})});
  product("b", {destination("cloudflare", {{"account_id", "w1"}, {"account", "work"}}),
                destination("cloudflare", {{"account_id", "second"}})});
    // An unreadable profile counts as none.
  EXPECT_EQ(keycheck::destination_setting(ctx->store, "cloudflare", std::nullopt, keycheck::cloudflare_account), "x");
  EXPECT_EQ(keycheck::destination_setting(ctx->store, "cloudflare", "work", keycheck::cloudflare_account), "w1");
  EXPECT_EQ(keycheck::destination_setting(ctx->store, "cloudflare", "home", keycheck::cloudflare_account), std::nullopt);
  EXPECT_EQ(keycheck::destination_setting(ctx->store, "google-play", std::nullopt, keycheck::play_package), std::nullopt);
}

}  // namespace
