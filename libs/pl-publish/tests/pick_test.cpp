#include <gtest/gtest.h>

#include <unistd.h>

#include "pl/json/json.hpp"
#include "pl/publish/pick.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace pick = pl::publish::pick;
using pick::Choice;
using testkit::Reply;

Reply json_reply(std::string body, int status = 200) {
  return Reply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

// n sites named "s{i}" with ids "id{from + i}".
std::string sites(int from, int n) {
  pl::json::Array out;
  for (int i = 0; i < n; ++i)
    out.push_back(pl::json::Value::object({{"id", "id" + std::to_string(from + i)},
                                           {"name", "s" + std::to_string(from + i)},
                                           {"ssl_url", "https://s.example"}}));
  return pl::json::to_compact(pl::json::Value(std::move(out)));
}

std::vector<std::string> targets(const testkit::HttpServer& server) {
  std::vector<std::string> out;
  for (const auto& seen : server.requests()) out.push_back(seen.target);
  return out;
}

struct Pick : ::testing::Test {
  testkit::HttpServer server;
  std::string base() const { return server.url(""); }
};

TEST_F(Pick, NetlifyPagesUntilAShortPage) {
  server.on("/api/v1/sites?per_page=100&page=1", json_reply(sites(0, 100)));
  server.on("/api/v1/sites?per_page=100&page=2", json_reply(sites(100, 100)));
  server.on("/api/v1/sites?per_page=100&page=3", json_reply(sites(200, 3)));
  auto list = pick::netlify_sites(base(), "tok");
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->size(), 203u);
  EXPECT_EQ(targets(server), (std::vector<std::string>{"/api/v1/sites?per_page=100&page=1",
                                                       "/api/v1/sites?per_page=100&page=2",
                                                       "/api/v1/sites?per_page=100&page=3"}));
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.header("Accept"), "application/json");
}

TEST_F(Pick, NetlifyStopsAfterFivePages) {
  server.on("/api/v1/sites", json_reply(sites(0, 120)));
  auto list = pick::netlify_sites(base(), "tok");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 600u);
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(Pick, NetlifyEntriesSortedAndCleaned) {
  const std::string long_name(200, 'z');
  server.on("/api/v1/sites", json_reply(R"([{"id":"1","name":"beta"},{"id":"2","name":"Alpha","ssl_url":"https://a.example"},)"
                                        R"({"name":"no id"},{"id":"","name":"empty"},{"id":7,"name":"number"},)"
                                        R"({"id":"3"},{"id":"4","name":"ta\tb\nc"},{"id":"5","name":"beta"},)"
                                        R"({"id":"6","name":")" + long_name + R"("},"text"])"));
  auto list = pick::netlify_sites(base(), "tok");
  ASSERT_TRUE(list);
  EXPECT_EQ(pl::json::to_compact(*list),
            R"([{"id":"3","name":"3","detail":"","org_id":null},)"
            R"({"id":"2","name":"Alpha","detail":"https://a.example","org_id":null},)"
            R"({"id":"1","name":"beta","detail":"","org_id":null},{"id":"5","name":"beta","detail":"","org_id":null},)"
            R"({"id":"4","name":"tabc","detail":"","org_id":null},)"
            R"({"id":"6","name":")" + long_name.substr(0, 120) + R"(","detail":"","org_id":null}])");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Pick, AnswersThatFail) {
  const std::pair<int, std::string> cases[] = {
      {401, "Netlify refused the token. This key has expired: make a new one here "
            "https://app.netlify.com/user/applications#personal-access-tokens and save it in Accounts."},
      {403, "Netlify says this token has no access to that list. Make a token with the right scope: "
            "https://app.netlify.com/user/applications#personal-access-tokens"},
      {500, "Netlify answered 500."},
  };
  for (const auto& [status, want] : cases) {
    server.on("/api/v1/sites", json_reply("{}", status));
    auto list = pick::netlify_sites(base(), "tok");
    ASSERT_FALSE(list) << status;
    EXPECT_EQ(list.error().display(), want);
  }
  // A later page that fails fails the list.
  server.on("/api/v1/sites?per_page=100&page=1", json_reply(sites(0, 100)));
  server.on("/api/v1/sites?per_page=100&page=2", json_reply("", 404));
  auto list = pick::netlify_sites(base(), "tok");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().display(), "Netlify answered 404.");
  // Not JSON: an empty list.
  server.on("/api/v1/sites?per_page=100&page=1", json_reply("<html>"));
  ASSERT_TRUE(pick::netlify_sites(base(), "tok"));
  EXPECT_TRUE(pick::netlify_sites(base(), "tok")->empty());

  const auto closed = testkit::refused_port();
  auto unreachable = pick::netlify_sites(closed.url(), "tok");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().display(), "Could not reach Netlify.");
}

TEST_F(Pick, VercelPersonalAndTeamProjects) {
  server.on("/v10/projects?limit=100", json_reply(R"({"projects":[{"id":"p2","name":"Api","accountId":"me"},{"id":"p1","name":"web"}]})"));
  server.on("/v2/teams?limit=100",
            json_reply(R"({"teams":[{"id":"t1","name":"acme"},{"id":"t2","slug":"bolt"},{"name":"no id"},{"id":"t3","name":"gone"}]})"));
  server.on("/v10/projects?limit=100&teamId=t1",
            json_reply(R"([{"id":"p2","name":"Api"},{"id":"p3","name":"shop","accountId":"owner"},{"id":"p3","name":"shop"}])"));
  server.on("/v10/projects?limit=100&teamId=t2", json_reply(R"({"projects":[{"id":"p4","name":"Zed"},{"id":"","name":"x"}]})"));
  server.on("/v10/projects?limit=100&teamId=t3", json_reply("{}", 500));
  auto list = pick::vercel_projects(base(), "vt");
  ASSERT_TRUE(list) << list.error().display();
  // p2 twice (not next to each other), p3's direct repeat dropped; by detail, then name.
  EXPECT_EQ(pl::json::to_compact(*list),
            R"([{"id":"p2","name":"Api","detail":"acme","org_id":"t1"},)"
            R"({"id":"p3","name":"shop","detail":"acme","org_id":"owner"},)"
            R"({"id":"p4","name":"Zed","detail":"bolt","org_id":"t2"},)"
            R"({"id":"p2","name":"Api","detail":"Personal","org_id":"me"},)"
            R"({"id":"p1","name":"web","detail":"Personal","org_id":null}])");
  EXPECT_EQ(server.requests().size(), 5u);

  // A failing team list is left out; a failing personal list fails it all.
  server.on("/v2/teams?limit=100", json_reply("", 403));
  ASSERT_TRUE(pick::vercel_projects(base(), "vt"));
  EXPECT_EQ(pick::vercel_projects(base(), "vt")->size(), 2u);
  server.on("/v10/projects?limit=100", json_reply("", 401));
  auto refused = pick::vercel_projects(base(), "vt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Vercel refused the token. This key has expired: make a new one here https://vercel.com/account/tokens and "
            "save it in Accounts.");
}

TEST(PickWords, WhoamiTable) {
  const std::string output =
      "Getting User settings...\n"
      "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90\n"
      "\xe2\x94\x82 Account Name \xe2\x94\x82 Account ID \xe2\x94\x82\n"
      "\xe2\x94\x82 Team Acme \xe2\x94\x82 0123456789abcdef0123456789abcdef \xe2\x94\x82\n"
      "\xe2\x94\x82 Short \xe2\x94\x82 0123456789abcdef0123456789abcde \xe2\x94\x82\n"
      "\xe2\x94\x82 ABCDEF0123456789ABCDEF0123456789 \xe2\x94\x82 x \xe2\x94\x82\n"
      "| Pipes | 11111111111111111111111111111111 |\n"
      "\xe2\x94\x82\xe2\x94\x82 Ctl\x01 Name \xe2\x94\x82 fedcba9876543210fedcba9876543210 \xe2\x94\x82 "
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa \xe2\x94\x82";
  EXPECT_EQ(pl::json::to_compact(pick::parse_whoami(output)),
            R"([{"id":"0123456789abcdef0123456789abcdef","name":"Team Acme","detail":"","org_id":null},)"
            R"({"id":"ABCDEF0123456789ABCDEF0123456789","name":"ABCDEF0123456789ABCDEF0123456789","detail":"","org_id":null},)"
            R"({"id":"fedcba9876543210fedcba9876543210","name":"Ctl Name","detail":"","org_id":null}])");
  EXPECT_TRUE(pick::parse_whoami("").empty());
}

TEST(PickWords, Text) {
  auto v = pl::json::parse_value(R"({"a":"  x\u0085y  ","n":5,"e":""})").value();
  EXPECT_EQ(pick::text(v, "a"), "xy");
  EXPECT_EQ(pick::text(v, "n"), "");
  EXPECT_EQ(pick::text(v, "missing"), "");
  EXPECT_EQ(pick::text(pl::json::Value(), "a"), "");
}

TEST_F(Pick, CloudflareFallsBackToTheApiOnlyWithAToken) {
  const std::string missing = "/nonexistent/wrangler";
  auto none = pick::cloudflare_accounts(missing, base(), std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(server.requests().empty());

  server.on("/accounts?per_page=50",
            json_reply(R"({"result":[{"id":"b2","name":"Beta"},{"id":"a1"},{"name":"x"}]})"));
  auto list = pick::cloudflare_accounts(missing, base(), "cf");
  ASSERT_TRUE(list);
  EXPECT_EQ(pl::json::to_compact(*list), R"([{"id":"b2","name":"Beta","detail":"","org_id":null},)"
                                         R"({"id":"a1","name":"a1","detail":"","org_id":null}])");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer cf");
  server.on("/accounts?per_page=50", json_reply("", 403));
  auto refused = pick::cloudflare_accounts(missing, base(), "cf");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Cloudflare says this token has no access to that list. Make a token with the right scope: "
            "https://dash.cloudflare.com/profile/api-tokens");
}

TEST_F(Pick, CloudflareFromWranglerSendsNothing) {
  testkit::TempDir home;
  testkit::FakeBin bin{home.path()};
  bin.add("wrangler", "[ \"$*\" = whoami ] || exit 2\n"
                      "printf '\\342\\224\\202 Account Name \\342\\224\\202 Account ID \\342\\224\\202\\n'\n"
                      "printf '\\342\\224\\202 Team Acme \\342\\224\\202 0123456789abcdef0123456789abcdef \\342\\224\\202\\n'\n");
  for (const char* folder : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"})
    if (access((std::filesystem::path(folder) / "wrangler").c_str(), X_OK) == 0)
      GTEST_SKIP() << "a wrangler in a folder that comes first on the merged PATH";
  testkit::ScopedEnv scoped(bin.env());
  auto list = pick::cloudflare_accounts("wrangler", base(), "tok");
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(pl::json::to_compact(*list),
            R"([{"id":"0123456789abcdef0123456789abcdef","name":"Team Acme","detail":"","org_id":null}])");
  EXPECT_TRUE(server.requests().empty());
  // A wrangler that fails falls back to the API with the token.
  bin.add("wrangler", "exit 1");
  server.on("/accounts", Reply{.body = R"({"result":[{"id":"a","name":"A"}]})", .content_type = "application/json"});
  list = pick::cloudflare_accounts("wrangler", base(), "tok");
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(pl::json::to_compact(*list), R"([{"id":"a","name":"A","detail":"","org_id":null}])");
  EXPECT_EQ(pl::json::to_compact(*pick::cloudflare_accounts("wrangler", base(), std::nullopt)), "[]");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
