// The Google sign-in: an opener program that plays the browser (on its own,
// in the background, as a real browser would) and a loopback server as the
// token endpoint.
#include <gtest/gtest.h>

#include <thread>

#include "pl/net/url.hpp"
#include "pl/publish/google_oauth.hpp"
#include "pl/runner/cancel.hpp"
#include "pl/runner/open.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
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

// The sign-in's account, time limit and a stop after some time.
struct Options {
  std::optional<std::string> account;
  std::chrono::milliseconds limit = std::chrono::seconds(300);
  std::optional<std::chrono::milliseconds> cancel_after;
};

struct GoogleSignInFlow : ::testing::Test {
  testkit::TempDir dir;
  testkit::FakeBin bin{dir.path()};
  testkit::HttpServer server;

  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();

  // The sign-in with the opener sending `queries`: its answer and the saved
  // accounts, or "error: " and its failure.
  std::string sign_in(const std::vector<std::string>& queries, const Options& o = {}) {
    bin.add("opener", opener_script(queries));
    return sign_in_with((dir / ".local/bin/opener").string(), o);
  }
  std::string sign_in_with(const std::string& program, const Options& o = {}) {
    testkit::ScopedEnv env(bin.env());  // the opener's HOME is the test's folder
    pl::runner::CancelToken cancel, done;
    std::thread canceller;
    if (o.cancel_after)
      canceller = std::thread([&] {
        if (!done.wait_until(std::chrono::steady_clock::now() + *o.cancel_after)) cancel.cancel();
      });
    auto opener = [&](const std::string& address) { return pl::runner::open_web_address(program, address, dir.path()); };
    const google::Endpoints endpoints{google::Endpoints::defaults().auth, server.url("/token")};
    auto result = google::sign_in(endpoints, o.limit, google::kReadLimit, secrets, cancel, o.account, opener);
    done.cancel();
    if (canceller.joinable()) canceller.join();
    if (!result) return "error: " + result.error().display();
    std::string names;
    for (const auto& name : secrets.accounts()) names += (names.empty() ? "" : " ") + name;
    return *result + "\naccounts: " + names;
  }
  // A blank secret goes to the store as it is (the front ends never save one).
  void client(std::string_view secret = "cs") {
    ASSERT_TRUE(secrets.set("chrome:client_id", "cid"));
    if (secret.find_first_not_of(' ') == std::string_view::npos) {
      ASSERT_TRUE(secrets.backend().set("chrome:client_secret", std::string(secret)));
    } else {
      ASSERT_TRUE(secrets.set("chrome:client_secret", std::string(secret)));
    }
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

TEST_F(GoogleSignInFlow, SignsInPastAWrongState) {
  token_endpoint();
  client();
  auto r = sign_in({"code=c1&state=nope", "code=c2&state=STATE"});
  EXPECT_TRUE(r.starts_with("Signed in. The Chrome Web Store refresh token is stored for Chrome Web Store "
                            "(default).\naccounts: "))
      << r;
  EXPECT_NE(r.find("chrome:refresh_token"), std::string::npos) << r;
  auto wrong = answer(dir, 0);
  EXPECT_TRUE(wrong.starts_with("HTTP/1.1 400 Bad Request\r\n")) << wrong;
  EXPECT_NE(wrong.find("This sign in did not start in Portlark."), std::string::npos);
  EXPECT_TRUE(answer(dir, 1).starts_with("HTTP/1.1 200 OK\r\n"));
  auto address = testkit::read_file(dir / "address");
  EXPECT_TRUE(address.starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
      << address;
  EXPECT_NE(address.find("&code_challenge_method=S256&state="), std::string::npos);
}

TEST_F(GoogleSignInFlow, CancelledInTheBrowser) {
  client();
  // The client of the default account does not serve the "work" one.
  const Options work{.account = "work", .limit = std::chrono::seconds(300), .cancel_after = std::nullopt};
  EXPECT_EQ(sign_in({"error=access_denied&state=STATE"}, work),
            "error: Save the OAuth client ID and secret first (Accounts, Chrome Web Store, or portlark accounts set "
            "chrome:client_id and chrome:client_secret): chrome:client_id#work is empty.");
  EXPECT_EQ(sign_in({"error=access_denied&state=STATE"}), "error: Google sign in was cancelled in the browser.");
  EXPECT_NE(answer(dir, 0).find("The sign in was cancelled. You can close this tab."), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(GoogleSignInFlow, BlankSecretOpensNothing) {
  client("   ");
  EXPECT_EQ(sign_in({}),
            "error: Save the OAuth client ID and secret first (Accounts, Chrome Web Store, or portlark accounts set "
            "chrome:client_id and chrome:client_secret): chrome:client_secret is empty.");
  EXPECT_TRUE(bin.calls("opener").empty());
}

TEST_F(GoogleSignInFlow, DeadlineCancellationAndTheOpenerRule) {
  client();
  const Options late{.account = std::nullopt, .limit = std::chrono::milliseconds(300), .cancel_after = std::nullopt};
  const Options stopped{.account = std::nullopt,
                        .limit = std::chrono::seconds(300),
                        .cancel_after = std::chrono::milliseconds(200)};
  EXPECT_EQ(sign_in({}, late),
            "error: Nobody signed in within 1 minutes: start the sign in again.");
  EXPECT_EQ(sign_in({}, stopped), "error: The Google sign in was cancelled.");
  // The opener that fails ends the sign-in with its error.
  bin.add("opener", "echo no display >&2; exit 3");
  auto failed = sign_in_with((dir / ".local/bin/opener").string());
  EXPECT_TRUE(failed.starts_with("error: ")) << failed;
  EXPECT_NE(failed.find("no display"), std::string::npos) << failed;
}

}  // namespace
