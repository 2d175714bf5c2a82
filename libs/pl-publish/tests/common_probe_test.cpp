// pl-probe publish exec and http-check, and the expiry verbs, run as a child
// with outside programs faked by pl-fake.
#include <gtest/gtest.h>

#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

struct Probe {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    return e;
  }
  testkit::RunResult run(std::vector<std::string> args) {
    return testkit::run_program(testkit::programs::probe, args, env(), std::nullopt, t.path());
  }
};

const std::string kGithubLine =
    "This key has expired: make a new one here "
    "https://github.com/settings/personal-access-tokens/new?name=Portlark&contents=write&expires_in=90 and save it "
    "in Accounts.";

TEST(CommonProbe, RefusedTokenGetsTheExpirySentence) {
  Probe p;
  p.tools.fake("gh", R"({"rules":[{"stderr":"HTTP 401: Bad credentials\n","exit":1}]})");
  auto r = p.run({"publish", "exec", "--ok", "--", "gh", "release", "create", "v1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "`gh release create v1` failed (exit Some(1)): HTTP 401: Bad credentials\n\n" + kGithubLine + "\n");
  EXPECT_NE(r.out.find("stderr HTTP 401: Bad credentials\n"), std::string::npos) << r.out;
}

TEST(CommonProbe, ExitCodesSignalsAndEnvironment) {
  Probe p;
  p.tools.fake("npm", R"({"rules":[{"when":{"prefix":["publish"]},"stdout":"done\n","exit":4},)"
                      R"({"when":{"prefix":["die"]},"signal":"KILL"}],"record_env":["NPM_TOKEN"]})");
  auto r = p.run({"publish", "exec", "--env", "NPM_TOKEN=npm_secret_value", "--", "npm", "publish"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("stdout done\ncode 4\n"), std::string::npos) << r.out;
  auto calls = p.tools.calls("npm");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env["NPM_TOKEN"], "npm_secret_value");

  auto killed = p.run({"publish", "exec", "--", "npm", "die"});
  ASSERT_EQ(killed.status, 0) << killed.err;
  EXPECT_TRUE(killed.out.ends_with("code none\n")) << killed.out;
  auto failed = p.run({"publish", "exec", "--ok", "--", "npm", "die"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "`npm die` failed (exit None)\n");
}

TEST(CommonProbe, TotalLimitStopsTheProgram) {
  Probe p;
  p.tools.fake("slowprog", R"({"rules":[{"sleep_ms":30000}]})");
  auto r = p.run({"publish", "exec", "--ok", "--limit-ms", "1000", "--", "slowprog"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "slowprog took longer than 1 second and was stopped. It may have finished on the destination, so check "
            "there before publishing again. For a slow upload raise timeout_minutes in the destination settings.\n");
}

TEST(CommonProbe, MasksSecretsEverywhere) {
  Probe p;
  const std::string token = "abcdefghijklmnopqrstuvwxyz0123";
  auto r = p.run({"publish", "exec", "--mask", token, "--mask", "abc", "--", "sh", "-c", "echo \"x$1y abc\"", "sh",
                  token});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "info $ sh -c 'echo \"x$1y abc\"' sh ••••\nstdout x••••y abc\ncode 0\n");

  auto missing = p.run({"publish", "exec", "--cwd", (p.t / "gone").string(), "--", "sh", "-c", "true"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "folder not found: " + (p.t / "gone").string() + "\n");
}

TEST(CommonProbe, HttpCheck) {
  testkit::HttpServer server;
  server.on("/x", testkit::Reply{.status = 404, .body = "nope"});
  server.on("/ok", testkit::Reply{.status = 204});
  Probe p;
  auto r = p.run({"publish", "http-check", server.url("/x"), "Reading"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Reading failed (404 Not Found): nope\n");
  auto ok = p.run({"publish", "http-check", server.url("/ok"), "Reading"});
  EXPECT_EQ(ok.out, "ok 204\n") << ok.err;
  for (const auto& seen : server.requests()) EXPECT_EQ(seen.header("User-Agent"), "Portlark/0.1.0");

  std::string closed = "http://127.0.0.1:" + std::to_string(testkit::closed_port());
  auto down = p.run({"publish", "http-check", closed + "/?key=SECRET123", "Upload"});
  EXPECT_EQ(down.status, 1);
  EXPECT_TRUE(down.err.starts_with("Upload: ")) << down.err;
  EXPECT_EQ(down.err.find("SECRET123"), std::string::npos) << down.err;
  EXPECT_EQ(down.err.find("/?key"), std::string::npos) << down.err;
}

TEST(CommonProbe, SmallVerbs) {
  Probe p;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"publish", "timeout-minutes", "docker"}, "90\n"},
      {{"publish", "timeout-minutes", "npm", "+45"}, "45\n"},
      {{"publish", "timeout-minutes", "npm", "0"}, "20\n"},
      {{"publish", "find-url", "at https://x.example/a.", "x.example"}, "https://x.example/a\n"},
      {{"publish", "find-url", "at http://x.example/a"}, ""},
      {{"publish", "poll-delay", "0", "5"}, "0\n"},
      {{"publish", "poll-delay", "5"}, "5\n"},
      {{"expiry", "life", "gitlab:token#work"},
       R"({"account":"gitlab:token","service":"GitLab","days":null,)"
       R"("page":"https://gitlab.com/-/user_settings/personal_access_tokens?name=Portlark&scopes=api"})"
       "\n"},
      {{"expiry", "life", "s3:token"}, "none\n"},
      {{"expiry", "key-of", "/usr/bin/cargo"}, "crates:token\n"},
      {{"expiry", "key-of", "docker"}, ""},
      {{"expiry", "refusal", "Status: 401"}, "true\n"},
      {{"expiry", "explain", "gh", "not found"}, ""},
      {{"expiry", "expired-line", "s3:token"}, "This key has expired: make a new one and save it in Accounts.\n"},
      {{"expiry", "age-line", "edge:api_key", "0", "86400"}, "Saved 1 day ago, expires in about 71 days\n"},
  };
  for (const auto& [args, want] : cases) {
    auto r = p.run(args);
    EXPECT_EQ(r.status, 0) << args[1] << " " << r.err;
    EXPECT_EQ(r.out, want) << args[1];
  }
}

}  // namespace
