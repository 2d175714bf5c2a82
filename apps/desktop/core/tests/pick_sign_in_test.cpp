// The account pickers and the Google sign-in from the window, in process:
// secrets in memory, the services on loopback servers, the browser a fake
// opener in the temporary home.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "fake_host.hpp"
#include "pl/library/context.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/netlify.hpp"
#include "pl/publish/kinds/vercel.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"

namespace {

using namespace desktoptest;
namespace desktop = pl::desktop;


// Points a web service at a loopback server for the test's length.
struct ScopedBase {
  std::string service, was;
  ScopedBase(std::string s, std::string url) : service(std::move(s)), was(pl::http::base(service)) {
    pl::http::set_base_for_tests(service, std::move(url));
  }
  // A kind's own service, whose address the kind keeps.
  ScopedBase(pl::http::Service s, std::string url) : service(s.name), was(pl::http::base(s)) {
    pl::http::set_base_for_tests(service, std::move(url));
  }
  ~ScopedBase() { pl::http::set_base_for_tests(service, was); }
};

struct Picks : ::testing::Test {
  Started s;
  testkit::HttpServer server;
  ScopedBase netlify{pl::publish::netlify::kApi, server.url("")};
  ScopedBase vercel{pl::publish::vercel::kApi, server.url("")};

  void secret(const std::string& account, const std::string& value) {
    ASSERT_TRUE(s.app->core().ctx()->secrets.set(account, value));
  }
  desktop::Answer pick(const std::string& service, const std::string& account) {
    return s.call("account_choices", fmt::format(R"({{"service":"{}","account":"{}"}})", service, account));
  }
};

TEST_F(Picks, TokensByProfileAndTheRefusals) {
  server.on("/api/v1/sites", testkit::Reply{200, {}, R"([{"id":"s1","name":"Blog","ssl_url":"https://blog.example"}])",
                                            0, {}, "application/json"});
  secret("netlify:token#work", "wt");
  secret("netlify:token", " dt ");
  // Only the store's own backend keeps a value of blanks.
  ASSERT_TRUE(s.app->core().ctx()->secrets.backend().set("vercel:token", "  \t "));

  struct Case {
    std::string service, account, answer, bearer;
  };
  const std::string site = R"([{"id":"s1","name":"Blog","detail":"https://blog.example","org_id":null}])";
  const Case cases[] = {
      {"netlify", "work", site, "Bearer wt"},
      {"netlify", "DEFAULT", site, "Bearer dt"},
      {"vercel", "", "Save a Vercel token in Accounts first, then pick the project.", ""},
      {"netlify", "home", "Save a Netlify token in Accounts first, then pick the site.", ""},
      {"github", "", R"(There is nothing to pick for "github".)", ""},
  };
  for (const auto& c : cases) {
    const size_t before = server.requests().size();
    EXPECT_EQ(text_of(pick(c.service, c.account)), c.answer) << c.service << " " << c.account;
    const auto seen = server.requests();
    if (c.bearer.empty()) {
      EXPECT_EQ(seen.size(), before) << c.service;
    } else {
      ASSERT_GT(seen.size(), before);
      EXPECT_EQ(seen.back().header("Authorization"), c.bearer);
    }
  }

  // A refused profile name is answered before any service is asked.
  for (const std::string& account : {std::string(33, 'a'), std::string("my work")}) {
    const std::string sentence =
        fmt::format(R"("{}" is not an account name: use letters, digits, - and _ (up to 32))", account);
    EXPECT_EQ(text_of(pick("netlify", account)), sentence);
    EXPECT_EQ(text_of(s.call("chrome_sign_in", fmt::format(R"({{"account":"{}"}})", account))), sentence);
  }
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(text_of(s.call("chrome_sign_in_cancel")), "false");
}

struct SignIn : ::testing::Test {
  Started s;
  testkit::FakeBin bin{s.dir / "home"};
  testkit::HttpServer google;
  ScopedBase auth{"google_auth", google.url("")};
  ScopedBase token{"oauth", google.url("")};
  std::optional<testkit::ScopedEnv> env;

  void SetUp() override {
    auto fake_env = bin.env();
    env.emplace(testkit::Env{
        {"HOME", fake_env["HOME"]}, {"PATH", fake_env["PATH"]}, {"PORTLARK_NO_SHELL_PATH", "1"}});
    auto& secrets = s.app->core().ctx()->secrets;
    ASSERT_TRUE(secrets.set("chrome:client_id#work", "id"));
    ASSERT_TRUE(secrets.set("chrome:client_secret#work", "secret"));
  }
  // Starts a sign-in; its answer arrives later.
  void start(std::mutex& m, std::optional<desktop::Answer>& out) {
    s.app->dispatcher().invoke(desktop::Invocation{"chrome_sign_in", *pl::json::parse_value(R"({"account":"work"})")},
                               [&](const desktop::Answer& a) {
                                 std::lock_guard lock(m);
                                 out = a;
                               });
  }
};

TEST_F(SignIn, TheBrowserComesBackWithACode) {
  google.on("/token", testkit::Reply{200, {}, R"({"refresh_token":"rt","access_token":"at"})", 0, {}, "application/json"});
  // The browser: the consent page at once returns to the listener with the state it was given.
  bin.add("xdg-open", R"sh(state=$(printf '%s' "$1" | sed -n 's/.*[?&]state=\([^&]*\).*/\1/p')
port=$(printf '%s' "$1" | sed -n 's/.*redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A\([0-9]*\).*/\1/p')
(curl -s "http://127.0.0.1:$port/?code=c&state=$state" >/dev/null 2>&1 &) </dev/null >/dev/null 2>&1)sh");
  auto signed_in = s.call("chrome_sign_in", R"({"account":"work"})");
  ASSERT_TRUE(signed_in.ok) << text_of(signed_in);
  const auto opened = bin.calls("xdg-open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0][0].starts_with(google.url("") + "/o/oauth2/v2/auth?")) << opened[0][0];
  EXPECT_EQ(s.app->core().ctx()->secrets.get("chrome:refresh_token#work").value(), std::optional<std::string>("rt"));
  // The slot is free again.
  EXPECT_EQ(text_of(s.call("chrome_sign_in_cancel")), "false");
}

TEST_F(SignIn, OneAtATimeAndCancelled) {
  bin.add("xdg-open");
  std::mutex m;
  std::optional<desktop::Answer> first, second;
  start(m, first);
  ASSERT_TRUE(testkit::wait_until([&] { return !bin.calls("xdg-open").empty(); }));
  start(m, second);
  ASSERT_TRUE(testkit::wait_until([&] {
    std::lock_guard lock(m);
    return second.has_value();
  }));
  EXPECT_EQ(text_of(*second), "A Google sign in is already waiting: finish it in the browser or cancel it first.");
  EXPECT_EQ(bin.calls("xdg-open").size(), 1u);

  EXPECT_EQ(text_of(s.call("chrome_sign_in_cancel")), "true");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->ok);
  EXPECT_EQ(text_of(*first), "The Google sign in was cancelled.");
  EXPECT_EQ(text_of(s.call("chrome_sign_in_cancel")), "false");
  // A new one may start once the last has ended.
  auto begun = s.app->sign_in().begin();
  EXPECT_TRUE(begun.has_value());
  s.app->sign_in().end();
}

}  // namespace

namespace {

TEST(SecretDates, OnlySecretsStillStored) {
  Started s;
  auto& secrets = s.app->core().ctx()->secrets;
  ASSERT_TRUE(secrets.set("github:token", "a"));
  ASSERT_TRUE(secrets.set("netlify:token", "b"));
  ASSERT_TRUE(secrets.delete_("github:token"));
  auto dates = s.call("secret_dates");
  ASSERT_TRUE(dates.ok) << text_of(dates);
  const auto* listed = dates.value.as_object();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u) << text_of(dates);
  EXPECT_EQ(listed->begin()->first, "netlify:token");
  EXPECT_EQ(listed->begin()->second, pl::json::Value(*secrets.saved_at("netlify:token")));
}

// A key its service refused stays said after the check's answer is gone,
// until a new one is saved.
TEST(SecretRefusals, KeptUntilANewKeyIsSaved) {
  Started s;
  auto& secrets = s.app->core().ctx()->secrets;
  ASSERT_TRUE(secrets.set("npm:token#work", "wrong"));
  ASSERT_TRUE(secrets.mark_refused("npm:token#work", "Token refused by npm: wrong scope or no access"));
  EXPECT_EQ(text_of(s.call("secret_refusals")), R"({"npm:token#work":"Token refused by npm: wrong scope or no access"})");
  ASSERT_TRUE(secrets.set("npm:token#work", "right"));
  EXPECT_EQ(text_of(s.call("secret_refusals")), "{}");
}

// The token links' site comes from npm's own public registry; without one,
// or with one that names no website, the answer is null.
TEST(NpmWebsite, FromTheRegistryNpmNames) {
  Started s;
  struct Case {
    std::optional<std::string> registry;
    pl::json::Value answer;
  };
  const Case cases[] = {
      {"https://registry.npm.example/", pl::json::Value("https://npm.example")},
      {"https://npm.example/", pl::json::Value()},
      {"https://127.0.0.1:4873/", pl::json::Value()},
      {std::nullopt, pl::json::Value()},
  };
  for (const auto& c : cases) {
    pl::publish::hosts::set_npm_public_for_tests(c.registry);
    auto site = s.call("npm_website");
    ASSERT_TRUE(site.ok) << text_of(site);
    EXPECT_EQ(site.value, c.answer) << c.registry.value_or("none");
  }
}

}  // namespace
