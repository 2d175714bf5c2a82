// The Google sign-in through pl-probe: an opener program that plays the
// browser (on its own, in the background, as a real browser would) and a
// loopback server as the token endpoint.
#include <gtest/gtest.h>

#include "pl/net/url.hpp"
#include "pl/publish/google_oauth.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace google = pl::publish::google_oauth;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sends one GET per query given (with "STATE" replaced by the address's
// state) to the redirect address, saving each answer as answer-N.
std::string opener_script(const std::vector<std::string>& queries) {
  std::string sends;
  int n = 0;
  for (const auto& q : queries) {
    std::string query = q;
    if (auto at = query.find("STATE"); at != std::string::npos) query.replace(at, 5, "$state");
    sends += "exec 3<>/dev/tcp/127.0.0.1/$port; printf \"GET /?" + query +
             " HTTP/1.1\\r\\n\\r\\n\" >&3; cat <&3 > \"$HOME/answer-" + std::to_string(n++) + "\"; exec 3<&-\n";
  }
  return "printf '%s' \"$1\" > \"$HOME/address\"\n"
         "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
         "port=$(printf '%s' \"$1\" | sed -n 's/.*redirect_uri=http%3A%2F%2F127.0.0.1%3A\\([0-9]*\\).*/\\1/p')\n"
         "export state port\n"
         "setsid bash -c '" + sends + "' >/dev/null 2>&1 </dev/null &\n";
}

// The opener's answer file, once its background sender wrote it.
std::string answer(const testkit::TempDir& dir, int n) {
  const auto file = dir / ("answer-" + std::to_string(n));
  testkit::wait_until([&] { return std::filesystem::exists(file) && !testkit::read_file(file).empty(); });
  return testkit::read_file(file);
}

struct GoogleProbe : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};
  testkit::HttpServer server;

  testkit::RunResult sign_in(const std::vector<std::string>& queries, std::vector<std::string> extra = {}) {
    bin.add("opener", opener_script(queries));
    std::vector<std::string> args = {"--base", "oauth=" + server.url(""), "google", "sign-in", "--open-with",
                                     (dir / ".local/bin/opener").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto e = bin.env();
    e["PORTLARK_SECRETS"] = "memory";
    e["PORTLARK_HOME"] = (dir / "store").string();
    return testkit::run_probe(args, e);
  }
  // Answers only a verifier whose hash is the address's challenge.
  void token_endpoint() {
    server.on_request("/token", [this](const testkit::Seen& seen) {
      std::string challenge, verifier;
      const auto address = pl::http::query_pairs(testkit::read_file(dir / "address")).value_or(Pairs{});
      for (const auto& [k, v] : address)
        if (k == "code_challenge") challenge = v;
      const auto form = pl::http::query_pairs("http://x/?" + seen.body).value_or(Pairs{});
      for (const auto& [k, v] : form)
        if (k == "code_verifier") verifier = v;
      bool good = !verifier.empty() && google::code_challenge(verifier) == challenge;
      return testkit::Reply{.status = good ? 200 : 400,
                            .body = good ? R"({"refresh_token":"rt-1"})" : R"({"error":"invalid_grant"})",
                            .content_type = "application/json"};
    });
  }
};

TEST_F(GoogleProbe, SignsInPastAWrongState) {
  token_endpoint();
  auto r = sign_in({"code=c1&state=nope", "code=c2&state=STATE"},
                   {"--secret", "chrome:client_id=cid", "--secret", "chrome:client_secret=cs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Signed in. The Chrome Web Store refresh token is stored for Chrome Web Store "
                                "(default).\naccounts: "))
      << r.out;
  EXPECT_NE(r.out.find("chrome:refresh_token"), std::string::npos) << r.out;
  auto wrong = answer(dir, 0);
  EXPECT_TRUE(wrong.starts_with("HTTP/1.1 400 Bad Request\r\n")) << wrong;
  EXPECT_NE(wrong.find("This sign in did not start in Portlark."), std::string::npos);
  EXPECT_TRUE(answer(dir, 1).starts_with("HTTP/1.1 200 OK\r\n"));
  auto address = testkit::read_file(dir / "address");
  EXPECT_TRUE(address.starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
      << address;
  EXPECT_NE(address.find("&code_challenge_method=S256&state="), std::string::npos);
}

TEST_F(GoogleProbe, CancelledInTheBrowser) {
  auto r = sign_in({"error=access_denied&state=STATE"},
                   {"--secret", "chrome:client_id=cid", "--secret", "chrome:client_secret=cs", "--account", "work"});
  // The client of the default account does not serve the "work" one.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Save the OAuth client ID and secret first (Accounts, Chrome Web Store, or portlark accounts set "
            "chrome:client_id and chrome:client_secret): chrome:client_id#work is empty.\n");
  r = sign_in({"error=access_denied&state=STATE"}, {"--secret", "chrome:client_id=cid", "--secret", "chrome:client_secret=cs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Google sign in was cancelled in the browser.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_NE(answer(dir, 0).find("The sign in was cancelled. You can close this tab."),
            std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(GoogleProbe, BlankSecretOpensNothing) {
  auto r = sign_in({}, {"--secret", "chrome:client_id=cid", "--secret", "chrome:client_secret=   "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Save the OAuth client ID and secret first (Accounts, Chrome Web Store, or portlark accounts set "
            "chrome:client_id and chrome:client_secret): chrome:client_secret is empty.\n");
  EXPECT_TRUE(bin.calls("opener").empty());
}

TEST_F(GoogleProbe, DeadlineCancellationAndTheOpenerRule) {
  const std::vector<std::string> client = {"--secret", "chrome:client_id=cid", "--secret", "chrome:client_secret=cs"};
  auto extra = client;
  extra.insert(extra.end(), {"--limit-ms", "300"});
  auto late = sign_in({}, extra);
  EXPECT_EQ(late.err, "Nobody signed in within 1 minutes: start the sign in again.\n");
  extra = client;
  extra.insert(extra.end(), {"--cancel-after-ms", "200"});
  auto cancelled = sign_in({}, extra);
  EXPECT_EQ(cancelled.err, "The Google sign in was cancelled.\n");
  // The opener that fails ends the sign-in with its error.
  bin.add("opener", "echo no display >&2; exit 3");
  auto e = bin.env();
  e["PORTLARK_SECRETS"] = "memory";
  std::vector<std::string> args = {"google", "sign-in", "--open-with", (dir / ".local/bin/opener").string()};
  args.insert(args.end(), client.begin(), client.end());
  auto failed = testkit::run_probe(args, e);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("no display"), std::string::npos) << failed.err;
}

TEST_F(GoogleProbe, WordVerbs) {
  auto e = bin.env();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"google", "challenge", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"}, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM\n"},
      {{"google", "parse-redirect", "GET /?code=a&state=s HTTP/1.1", "s"}, "code a\n"},
      {{"google", "parse-redirect", "GET /?error=x&state=s", "s"}, "error x\n"},
      {{"google", "parse-redirect", "GET /?code=a&state=t", "s"}, "wrong state\n"},
      {{"google", "parse-redirect", "GET /favicon.ico", "s"}, "nothing\n"},
      {{"google", "token-answer", "200", R"({"refresh_token":"r"})"}, "r\n"},
      {{"google", "auth-url", "https://a.example/auth", "c", "http://127.0.0.1:1", "ch", "st"},
       "https://a.example/auth?client_id=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A1&response_type=code&scope=https%3A%2F%2F"
       "www.googleapis.com%2Fauth%2Fchromewebstore&code_challenge=ch&code_challenge_method=S256&state=st&access_type="
       "offline&prompt=consent\n"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(testkit::run_probe(args, e).out, want) << args[1];
  auto failed = testkit::run_probe({"google", "token-answer", "400", "not json"}, e);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Google sign in failed (400).\n");
}

}  // namespace
