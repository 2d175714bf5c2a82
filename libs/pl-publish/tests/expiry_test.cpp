/*
 * Checks how long each stored key lives and what the user is told when one runs out. A table of
 * accounts is the base: lookups strip a profile suffix, and the sentences about age and renewal
 * draw on the row that is found. Explaining a failed program joins these parts, going from the
 * program to its key and from its output to a refusal, and gives no answer when either is missing.
 * Expected sentences are compared in full, so a change in wording has to be made here as well.
 */
#include "pl/publish/expiry.hpp"

#include <gtest/gtest.h>

namespace expiry = pl::publish::expiry;

namespace {

constexpr std::string_view kGithubLine =
    "This key has expired: make a new one here "
    "https://github.com/settings/personal-access-tokens/new?name=Portlark&contents=write&expires_in=90 and save it "
    "in Accounts.";
constexpr std::string_view kOtp =
    "npm asked for a one time code, which Portlark cannot type. Make a new npm token with \"Bypass two-factor "
    "authentication\" turned on and save it in Accounts.";
// Fallback sentence for a key with no page to link to, whether the account is unknown or its row
// does not offer one.
constexpr std::string_view kNoPage = "This key has expired: make a new one and save it in Accounts.";

TEST(Expiry, TableHasFifteenRowsWithFullAddresses) {
  auto t = expiry::table();
  // Guards the fixed indexes below, which also pin the order of the rows: inserting one in the
  // middle breaks them.
  ASSERT_EQ(t.size(), 15u);
  EXPECT_EQ(t[10].account, "docker:docker.io");
  EXPECT_EQ(t[11].account, "docker:ghcr.io");
  EXPECT_EQ(t[8].service, "crates.io");
  EXPECT_EQ(t[3].days, 72u);
  for (const auto& row : t)
    if (row.page) EXPECT_TRUE(row.page->starts_with("https://")) << row.account;
}

TEST(Expiry, LifeStripsProfileAndIsCaseSensitive) {
  // The part from # onward names a profile and is dropped before the search, so github:token#work
  // finds the row of github:token. The rest must match exactly, including case.
  auto row = expiry::life("github:token#work");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->service, "GitHub");
  EXPECT_EQ(row->days, 90u);
  EXPECT_FALSE(expiry::life("GitHub:token"));
  EXPECT_FALSE(expiry::life("s3:token"));
  EXPECT_EQ(expiry::life("amo:secret")->page, "https://addons.mozilla.org/developers/addon/api/key/");
  auto gitlab = expiry::life("gitlab:token#work");
  ASSERT_TRUE(gitlab);
  EXPECT_EQ(gitlab->account, "gitlab:token");
  EXPECT_EQ(gitlab->service, "GitLab");
  // A row may have no lifetime; the age sentence then stops after the age, as the gitlab row in
  // the last test shows.
  EXPECT_FALSE(gitlab->days);
  EXPECT_EQ(gitlab->page, "https://gitlab.com/-/user_settings/personal_access_tokens?name=Portlark&scopes=api");
}

TEST(Expiry, ExpiredLine) {
  EXPECT_EQ(expiry::expired_line("github:token"), kGithubLine);
  EXPECT_EQ(expiry::expired_line("s3:token"), kNoPage);
  EXPECT_EQ(expiry::expired_line("npm:token"), kNoPage);  // npm names no public registry here
}

TEST(Expiry, KeyOfProgram) {
  // The directory is cut off and the remaining name must match exactly. GH fails on case, docker
  // has no single key, and bin/ leaves an empty name.
  EXPECT_EQ(expiry::key_of_program("/usr/local/bin/twine"), "pypi:token");
  EXPECT_EQ(expiry::key_of_program("wrangler"), "cloudflare:token");
  EXPECT_EQ(expiry::key_of_program("/usr/bin/cargo"), "crates:token");
  EXPECT_FALSE(expiry::key_of_program("GH"));
  EXPECT_FALSE(expiry::key_of_program("docker"));
  EXPECT_FALSE(expiry::key_of_program("bin/"));
}

TEST(Expiry, Refusals) {
  // The search ignores case and looks inside words, so xe401y counts because it contains e401.
  for (std::string_view yes : {"Status: 401", "error: INVALID_GRANT", "xe401y", "npm ERR! code ENEEDAUTH",
                               "Unauthorized: incorrect username or password"})
    EXPECT_TRUE(expiry::is_auth_refusal(yes)) << yes;
  // A bare 401 is too weak a sign, since the number may occur in any output, and 403 is not
  // treated as an expired key.
  for (std::string_view no : {"", "not found", "status 403", "401"}) EXPECT_FALSE(expiry::is_auth_refusal(no)) << no;
}

TEST(Expiry, ExplainFailure) {
  struct Case {
    std::string_view program, output;
    std::optional<std::string_view> want;
  };
  // In the second row both codes are present and the one time code wins, because a plain renewal
  // would not help. Docker's output is a refusal, but the program maps to no key, so nothing is
  // said. The name pnpm does not pass for npm.
  const Case cases[] = {
      {"/opt/bin/gh", "HTTP 401: Bad credentials", kGithubLine},
      {"npm", "npm error code EOTP\nnpm error code E401", kOtp},
      {"npm", "This operation requires a one-time password", kOtp},
      {"npm", "npm error code E401", kNoPage},
      {"docker", "unauthorized: authentication required", std::nullopt},
      {"gh", "not found", std::nullopt},
      {"gh", "", std::nullopt},
      {"pnpm", "EOTP", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = expiry::explain_failure(c.program, c.output);
    if (c.want) {
      EXPECT_EQ(got, std::optional<std::string>(std::string(*c.want))) << c.program << " " << c.output;
    } else {
      EXPECT_FALSE(got) << c.program << " " << c.output;
    }
  }
}

TEST(Expiry, AgeLine) {
  constexpr int64_t day = 86400;
  struct Case {
    std::string_view account;
    int64_t saved, now;
    std::string_view want;
  };
  // Age is counted in whole days: 86399 seconds is still today with 90 days left, and 86400 is 1
  // day with 89 left. At 89 days the wording turns singular, and at 90 nothing remains, so the key
  // has probably expired. In the last row the age is 10 - 5000 = -4990 seconds, which reads as
  // today instead of a negative number.
  const Case cases[] = {
      {"github:token", 1000, 1000 + day - 1, "Saved today, expires in about 90 days"},
      {"github:token", 0, day, "Saved 1 day ago, expires in about 89 days"},
      {"github:token", 0, 2 * day, "Saved 2 days ago, expires in about 88 days"},
      {"github:token", 0, 89 * day, "Saved 89 days ago, expires in about 1 day"},
      {"github:token#work", 0, 90 * day, "Saved 90 days ago, it has probably expired"},
      {"gitlab:token", 0, 400 * day, "Saved 400 days ago"},
      {"edge:api_key", 0, day, "Saved 1 day ago, expires in about 71 days"},
      {"github:token", 5000, 10, "Saved today, expires in about 90 days"},  // clock behind the save
  };
  for (const auto& c : cases) EXPECT_EQ(expiry::age_line(c.account, c.saved, c.now), c.want) << c.now;
}

}  // namespace
