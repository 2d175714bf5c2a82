// The pick verbs and the multi-step checks through pl-probe: hosts pointed at
// a loopback server with --base, a fake wrangler in the fixture home.
#include <gtest/gtest.h>

#include <unistd.h>

#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::Reply;

struct PickProbe : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};
  testkit::HttpServer server;

  std::string base() const { return server.url(""); }
  testkit::RunResult probe(const std::vector<std::string>& args) {
    auto e = bin.env();
    e["PORTLARK_SECRETS"] = "memory";
    e["PORTLARK_HOME"] = (dir / "store").string();
    return testkit::run_probe(args, e);
  }
  bool wrangler_shadowed() const {
    for (const char* folder : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"})
      if (access((fs::path(folder) / "wrangler").c_str(), X_OK) == 0) return true;
    return false;
  }
};

TEST_F(PickProbe, NetlifyListsAndRefusals) {
  std::string page = "[";
  for (int i = 0; i < 100; ++i) {
    std::string name = i == 10 ? "beta" : i == 50 ? "Alpha" : "s" + std::to_string(i);
    page += (i ? "," : "") + std::string(R"({"id":"id)") + std::to_string(i) + R"(","name":")" + name + "\"}";
  }
  page += "]";
  server.on("/api/v1/sites?per_page=100&page=1", Reply{.body = page, .content_type = "application/json"});
  server.on("/api/v1/sites?per_page=100&page=2", Reply{.body = "[]", .content_type = "application/json"});
  auto r = probe({"--base", "netlify=" + base(), "pick", "netlify", "tok"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(R"([{"id":"id50","name":"Alpha","detail":"","org_id":null},{"id":"id10","name":"beta",)"))
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 100);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v1/sites?per_page=100&page=1");
  EXPECT_EQ(seen[1].target, "/api/v1/sites?per_page=100&page=2");

  server.on("/api/v1/sites", Reply{.status = 401});
  server.on("/api/v1/sites?per_page=100&page=1", Reply{.status = 401});
  r = probe({"--base", "netlify=" + base(), "pick", "netlify", "tok"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Netlify refused the token. This key has expired: make a new one here "
            "https://app.netlify.com/user/applications#personal-access-tokens and save it in Accounts.\n");
}

TEST_F(PickProbe, CloudflareFromWranglerSendsNothing) {
  bin.add("wrangler", "[ \"$*\" = whoami ] || exit 2\n"
                      "printf '\\342\\224\\202 Account Name \\342\\224\\202 Account ID \\342\\224\\202\\n'\n"
                      "printf '\\342\\224\\202 Team Acme \\342\\224\\202 0123456789abcdef0123456789abcdef \\342\\224\\202\\n'\n");
  if (wrangler_shadowed()) GTEST_SKIP() << "a wrangler in a folder that comes first on the merged PATH";
  auto r = probe({"--base", "cloudflare=" + base(), "pick", "cloudflare", "tok"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"id":"0123456789abcdef0123456789abcdef","name":"Team Acme","detail":"","org_id":null}])"
                   "\n");
  EXPECT_TRUE(server.requests().empty());
  // A wrangler that fails falls back to the API with the token.
  bin.add("wrangler", "exit 1");
  server.on("/accounts", Reply{.body = R"({"result":[{"id":"a","name":"A"}]})", .content_type = "application/json"});
  r = probe({"--base", "cloudflare=" + base(), "pick", "cloudflare", "tok"});
  EXPECT_EQ(r.out, R"([{"id":"a","name":"A","detail":"","org_id":null}])"
                   "\n");
  EXPECT_EQ(probe({"--base", "cloudflare=" + base(), "pick", "cloudflare"}).out, "[]\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(PickProbe, WordVerbs) {
  EXPECT_EQ(probe({"pick", "text", R"({"k":" a\tb "})", "k"}).out, "ab\n");
  EXPECT_EQ(probe({"pick", "whoami", "no table"}).out, "[]\n");
}

TEST_F(PickProbe, GhcrAndCloudflareChecks) {
  server.on("/user", Reply{.headers = {{"x-oauth-scopes", "repo, write:packages"}}, .body = R"({"login":"octo"})",
                           .content_type = "application/json"});
  auto ok = probe({"--base", "github=" + base(), "keycheck", "check", "--secret", "docker:ghcr.io=ghp_x", "docker:ghcr.io"});
  EXPECT_EQ(ok.out, R"({"state":"ok","text":"Connected as octo, can write packages"})"
                    "\n")
      << ok.err;
  auto fine = probe({"--base", "github=" + base(), "keycheck", "check", "--secret", "docker:ghcr.io=github_pat_x1",
                     "docker:ghcr.io"});
  EXPECT_EQ(fine.out,
            R"({"state":"rejected","text":"GitHub packages do not take fine-grained tokens: make a classic token with write:packages","link":"https://github.com/settings/tokens/new?scopes=write:packages"})"
            "\n");
  EXPECT_EQ(server.requests().size(), 1u);

  server.on("/user/tokens/verify", Reply{.status = 401});
  auto cf = probe({"--base", "cloudflare=" + base(), "keycheck", "check", "--secret", "cloudflare:token=cf",
                   "cloudflare:token"});
  EXPECT_EQ(cf.out,
            R"({"state":"saved","text":"Saved. Cloudflare can confirm an account token only with the Account ID: checked on the first publish."})"
            "\n")
      << cf.err;
}

}  // namespace
