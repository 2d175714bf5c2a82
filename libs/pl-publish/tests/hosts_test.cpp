/*
 * Checks how an npm registry address is cleaned, turned into a website address and used in other
 * texts. The first two tests run tables of input and expected output through one conversion each.
 * The last overrides the public registry with a setter, and the website, the settings help and the
 * token page all follow that shared value, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/publish/expiry.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/settings.hpp"

namespace {

namespace hosts = pl::publish::hosts;

// The first line alone counts, trimmed and closed with a slash. Plain http, a user part or a
// missing scheme gives nullopt.
TEST(Hosts, NpmAnswerIsKeptOnlyAsHttpsWithAHostAndNoUser) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {" https://registry.npm.example \n", "https://registry.npm.example/"},
      {"https://registry.npm.example/\nmore\n", "https://registry.npm.example/"},
      {"https://npm.corp.example/api/npm/", "https://npm.corp.example/api/npm/"},
      {"http://registry.npm.example/", std::nullopt},
      {"https://me@registry.npm.example/", std::nullopt},
      {"https://me:pw@registry.npm.example/", std::nullopt},
      {"registry.npm.example", std::nullopt},
      {"undefined", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [answer, want] : cases) EXPECT_EQ(hosts::npm_registry_from(answer), want) << answer;
}

// Port and path go too: a.b.npm.example:8443/x/ gives b.npm.example. Fewer than two remaining
// labels, or an IP address, gives nullopt.
TEST(Hosts, NpmWebsiteDropsTheFirstLabel) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://registry.npm.example/", "https://npm.example"},
      {"https://a.b.npm.example:8443/x/", "https://b.npm.example"},
      {"https://npm.example/", std::nullopt},
      {"https://localhost/", std::nullopt},
      {"https://127.0.0.1/", std::nullopt},
      {"https://[::1]/", std::nullopt},
  };
  for (const auto& [registry, want] : cases) EXPECT_EQ(hosts::npm_website_of(registry), want) << registry;
}

TEST(Hosts, NpmPublicRegistryFeedsTheHelpAndTheTokenPage) {
  hosts::set_npm_public_for_tests("https://registry.npm.example/");
  EXPECT_EQ(hosts::npm_website(), "https://npm.example");
  EXPECT_EQ(pl::json::to_compact(*pl::publish::settings::declared("npm", "registry")),
            R"({"kind":"setting","key":"registry","label":"Registry","help":"Another npm registry address. )"
            R"(https://registry.npm.example/ when empty.","optional":true,"more":true})");
  EXPECT_EQ(pl::publish::expiry::life("npm:token#work")->page, "https://npm.example/creating-and-viewing-access-tokens");
  const auto life = pl::publish::expiry::life("npm:token");
  ASSERT_TRUE(life);
  EXPECT_EQ(life->account, "npm:token");
  EXPECT_EQ(life->service, "npm");
  EXPECT_EQ(life->days, 90u);
  EXPECT_EQ(life->page, "https://npm.example/creating-and-viewing-access-tokens");

  // Without a known registry the help falls back to words and the page is absent. This also keeps
  // the example address from reaching later tests in the same process.
  hosts::set_npm_public_for_tests(std::nullopt);
  EXPECT_EQ(hosts::npm_website(), std::nullopt);
  EXPECT_EQ(pl::json::to_compact(*pl::publish::settings::declared("npm", "registry")),
            R"({"kind":"setting","key":"registry","label":"Registry","help":"Another npm registry address. )"
            R"(npm's default when empty.","optional":true,"more":true})");
  EXPECT_EQ(pl::publish::expiry::life("npm:token")->page, std::nullopt);
  EXPECT_EQ(pl::publish::expiry::expired_line("npm:token"),
            "This key has expired: make a new one and save it in Accounts.");
}

}  // namespace
