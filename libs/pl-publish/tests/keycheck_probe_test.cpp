// The credential checks and signed tokens through pl-probe: secrets given on
// its command line, services pointed at a loopback server with --base, and
// npm's public registry asked of a fake npm.
#include <gtest/gtest.h>

#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::Reply;

// One isolated run environment: a temporary directory, fake command line tools and a loopback
// server. The directory must stay the first member, because the tools are built from a path inside
// it.
struct Probe {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  testkit::HttpServer server;
  // Creates the directory that TMPDIR will name, and makes npm report the example registry. The
  // links expected below are derived from that answer.
  Probe() {
    fs::create_directories(t / "tmp");
    tools.fake("npm", R"({"rules":[{"when":{"prefix":["config","get","registry"]},)"
                      R"("stdout":"https://registry.npm.example/\n"}]})");
  }
  // Drops a closing slash, so that a service path such as /user can follow without doubling it.
  std::string base() const {
    std::string b = server.url("");
    if (b.ends_with('/')) b.pop_back();
    return b;
  }
  // Store, temporary files and working directory all lie inside the test's own directory, and
  // secrets stay in memory, so runs do not touch the user's saved state.
  testkit::RunResult run(std::vector<std::string> args) {
    auto e = tools.env();
    e["PORTLARK_HOME"] = (t / "store").string();
    e["TMPDIR"] = (t / "tmp").string();
    e["PORTLARK_SECRETS"] = "memory";
    return testkit::run_program(testkit::programs::probe, args, e, std::nullopt, t.path());
  }
};

TEST(KeyCheckProbe, SavedWithoutSending) {
  Probe p;
  // A token of spaces counts as no token and gives the same plain answer as a key that was never
  // set. The pypi and edge keys do hold a value, but are only checked on first publish, and their
  // text adds how long they last.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"keycheck", "check", "ai:openai"}, R"({"state":"saved","text":"Saved"})"},
      {{"--base", "npm=" + p.base(), "keycheck", "check", "--secret", "npm:token=   ", "npm:token"},
       R"({"state":"saved","text":"Saved"})"},
      {{"keycheck", "check", "--secret", "pypi:token=x", "pypi:token"},
       R"({"state":"saved","text":"Saved, checked on first publish. It lasts until you revoke it."})"},
      {{"keycheck", "check", "--secret", "edge:client_id=x", "edge:client_id"},
       R"({"state":"saved","text":"Saved, checked on first publish. It lasts 72 days."})"},
  };
  for (const auto& [args, want] : cases) {
    auto r = p.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want + "\n");
  }
  // Only the npm case is pointed at this server, so this shows that a blank token is not sent.
  EXPECT_TRUE(p.server.requests().empty());
}

TEST(KeyCheckProbe, NpmAndGitHubAgainstALoopbackServer) {
  Probe p;
  // Only 401 and 403 say something about the token, and they carry a link to make a new one. A 500
  // leaves the token's validity open, so it stays saved and is reported as unreachable. The link
  // comes from the fake npm's registry, not from the loopback address that is asked.
  const std::pair<int, std::string> cases[] = {
      {401, R"({"state":"rejected","text":"Token rejected by npm: expired or revoked","link":"https://npm.example/creating-and-viewing-access-tokens"})"},
      {403, R"({"state":"rejected","text":"Token refused by npm: wrong scope or no access","link":"https://npm.example/creating-and-viewing-access-tokens"})"},
      {500, R"({"state":"unreachable","text":"Saved. npm answered 500, so it was not checked."})"},
  };
  for (const auto& [status, want] : cases) {
    p.server.on("/-/whoami", Reply{.status = status});
    auto r = p.run({"--base", "npm=" + p.base(), "keycheck", "check", "--secret", "npm:token=tok", "npm:token"});
    EXPECT_EQ(r.out, want + "\n") << r.err;
  }
  p.server.on("/user", Reply{.body = R"({"login":"octo"})", .content_type = "application/json"});
  auto r = p.run({"--base", "github=" + p.base(), "keycheck", "check", "--secret", "github:token=ghp_x", "github:token"});
  EXPECT_EQ(r.out, "{\"state\":\"ok\",\"text\":\"Connected as octo\"}\n") << r.err;
  // The list holds the requests of all four runs, so the path tells which service each belongs to.
  // The version header must be absent, read here as an empty string, for npm.
  for (const auto& seen : p.server.requests()) {
    bool github = seen.path == "/user";
    EXPECT_EQ(seen.header("X-GitHub-Api-Version"), github ? "2022-11-28" : "") << seen.path;
    EXPECT_EQ(seen.header("Authorization"), github ? "Bearer ghp_x" : "Bearer tok") << seen.path;
  }
}

TEST(KeyCheckProbe, WordsAndTokens) {
  Probe p;
  // The literal is split because "a" is a hex digit and would otherwise join the escape before it.
  // The sharp s has no single capital in this mapping, so one letter becomes two.
  EXPECT_EQ(p.run({"keycheck", "capitalize", "\xc3\x9f" "a"}).out, "SSa\n");
  // Besides the outer spaces, the control character in the middle is removed.
  EXPECT_EQ(p.run({"keycheck", "clean", " a\x01" "b "}).out, "ab\n");
  EXPECT_EQ(p.run({"keycheck", "name-at", R"({"user":{"login":"x"}})", "user", "login"}).out, "x\n");
  // A value that is not a string gives no name, and then not even a newline is printed.
  EXPECT_EQ(p.run({"keycheck", "name-at", R"({"user":1})", "user"}).out, "");
  EXPECT_EQ(p.run({"announce", "address-problem", "webhook:url", "http://hooks.example/"}).out,
            "Not a web address. It starts with https://.\n");
  EXPECT_EQ(p.run({"announce", "address-problem", "webhook:url", "https://hooks.example/"}).out, "");

  // Makes a well-formed key on the wrong curve, so the refusal below is about the curve and not
  // about damaged text.
  auto made = testkit::run_program("/bin/sh", {"-c", "cd " + p.t.str() +
                                                         " && openssl genpkey -algorithm EC -pkeyopt "
                                                         "ec_paramgen_curve:P-384 -out k384.p8 2>/dev/null"});
  ASSERT_EQ(made.status, 0);
  auto refused = p.run({"jwt", "asc", "K", "I", (p.t / "k384.p8").string(), "1700000000"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "not a .p8 key\n");
  auto amo = p.run({"jwt", "amo", "iss", "secret", "1"});
  EXPECT_EQ(amo.status, 0);
  // Two dots mean three parts. The text itself cannot be compared, since the token holds a fresh
  // jti.
  EXPECT_EQ(std::count(amo.out.begin(), amo.out.end(), '.'), 2);
}

}  // namespace
