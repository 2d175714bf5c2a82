// The Chrome Web Store destination: its settings, manifest check and signed
// assertion in this process; its publish against a loopback store and token
// endpoint, through the kind's own type and as the publish job runs the kind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_asc.hpp"
#include "kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/kinds/chrome.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/job.hpp"

namespace {

namespace chrome = pl::publish::chrome;
using fake_asc::json_reply;
using pl::publish::PublishInput;

const std::string kItem = "abcdefghijklmnopabcdefghijklmnop";

std::string err(const auto& result) { return result ? std::string("(no error)") : result.error().display(); }

// A ZIP made with the real zip: its files given as (name, text).
std::filesystem::path make_zip(const std::filesystem::path& dir, const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  const auto src = dir / (name + ".d");
  for (const auto& [n, text] : files) testkit::write_file(src / n, text);
  const auto zip = dir / name;
  auto r = testkit::run_program("zip", {"-q", "-r", "-y", zip.string(), "."}, {}, std::nullopt, src);
  EXPECT_EQ(r.status, 0) << r.err;
  return zip;
}

PublishInput acme(const std::filesystem::path& zip, const std::string& base) {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.root = zip.parent_path();
  in.product.added = "2024-01-01T00:00:00Z";
  in.config.kind = "chrome-web-store";
  in.config.label = "Chrome";
  in.config.settings = {{"publisher_id", "pub1"}, {"item_id", kItem}, {"api_base", base},
                        {"token_url", base + "/token"}, {"poll_seconds", "0"}};
  in.version = "1.2.0";
  pl::model::Artifact a;
  a.path = zip;
  a.kind = "zip";
  a.platform = pl::model::Platform::browser_extension;
  std::error_code ec;
  a.size = std::filesystem::exists(zip, ec) ? std::filesystem::file_size(zip) : 100;
  in.artifacts.push_back(a);
  return in;
}

struct FakeStore {
  testkit::HttpServer server;
  std::string item = "/v2/publishers/pub1/items/" + kItem;
  FakeStore() {
    server.on("POST", "/token", json_reply(200, R"({"access_token":"ya29.secret-token","expires_in":3599})"));
    server.on("GET", item + ":fetchStatus", json_reply(200, "{}"));
    server.on("POST", "/upload" + item + ":upload", json_reply(200, R"({"uploadState":"SUCCEEDED","crxVersion":"1.2.0"})"));
    server.on("POST", item + ":publish", json_reply(200, "{}"));
  }
};

TEST(Chrome, SettingsAddressesAndBody) {
  auto in = acme("/p/ext.zip", "http://127.0.0.1:9///");
  auto u = chrome::urls(in).value();
  EXPECT_EQ(u.status, "http://127.0.0.1:9/v2/publishers/pub1/items/" + kItem + ":fetchStatus");
  EXPECT_EQ(u.upload, "http://127.0.0.1:9/upload/v2/publishers/pub1/items/" + kItem + ":upload");
  EXPECT_EQ(u.token, "http://127.0.0.1:9////token");
  in.config.settings["publisher_id"] = "../x?y";
  EXPECT_EQ(chrome::urls(in)->publish, "http://127.0.0.1:9/v2/publishers/..%2Fx%3Fy/items/" + kItem + ":publish");
  for (auto [key, dots] : {std::pair{"publisher_id", "."}, {"publisher_id", ".."}, {"item_id", ".."}}) {
    auto bad = in;
    bad.config.settings[key] = dots;
    const std::string refused = fmt::format(
        "Chrome: \"{}\" cannot be empty, \".\" or \"..\": it goes into the service's address as one part. Nothing "
        "was sent.",
        key);
    EXPECT_EQ(err(chrome::urls(bad)), refused);
    EXPECT_EQ(err(chrome::ChromeWebStore().plan(bad)), refused);
  }

  for (auto [pct, type, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "", "{}"},
           {"150", "staged", R"({"publishType":"STAGED_PUBLISH","deployInfos":[{"deployPercentage":100}]})"},
           {"+40", "Staged", R"({"deployInfos":[{"deployPercentage":40}]})"},
           {"0", "", R"({"deployInfos":[{"deployPercentage":0}]})"},
           {"-1", "", "{}"}, {"256", "", "{}"}, {"2.5", "", "{}"}, {"x", "", "{}"}}) {
    in.config.settings["deploy_percentage"] = pct;
    in.config.settings["publish_type"] = type;
    EXPECT_EQ(pl::json::to_compact(chrome::publish_body(in)), body) << pct << type;
  }

  in.channel = pl::model::Channel::beta;
  EXPECT_EQ(err(chrome::item_id(in)),
            "Chrome: the Chrome Web Store has no beta channel; create a separate (unlisted) item for testers and set "
            "\"item_id_beta\"");
  in.config.settings["item_id_beta"] = "b";
  EXPECT_EQ(chrome::item_id(in).value(), "b");
  in.config.settings.erase("publisher_id");
  EXPECT_EQ(err(chrome::ChromeWebStore().plan(in)),
            "Chrome: set \"Publisher ID\" (publisher_id) in the destination settings");

  const auto status = pl::json::parse_value(
      R"({"publishedItemRevisionStatus":{"distributionChannels":[{"crxVersion":"1.1.0"},{}]},)"
      R"("submittedItemRevisionStatus":{"distributionChannels":[{"crxVersion":"1.2.0"}]}})");
  EXPECT_EQ(chrome::versions_in(*status), (std::vector<std::string>{"1.1.0", "1.2.0"}));
}

TEST(Chrome, ManifestVersionInTheZip) {
  testkit::TempDir t;
  pl::model::DestinationConfig c;
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string version, error;
  };
  for (const auto& k : std::vector<Case>{
           {{{"manifest.json", "\xEF\xBB\xBF{\"version\":\"1.2.0\"}"}}, " 1.2.0 ", "(no error)"},
           {{{"a.txt", "x"}}, "1.2.0",
            "The extension ZIP has no manifest.json at its top, or it cannot be read: build the extension again."},
           {{{"manifest.json", "{"}}, "1.2.0",
            "The manifest.json in the extension ZIP is not valid JSON: build the extension again."},
           {{{"manifest.json", "{\"name\":\"x\"}"}}, "1.2.0",
            "The manifest.json in the extension ZIP has no version: build the extension again."},
           {{{"manifest.json", "{\"version\":\"1.2\"}"}}, "1.2.0",
            "The extension ZIP says version 1.2 but you are publishing 1.2.0: build the extension again."}}) {
    static int n = 0;
    auto zip = make_zip(t.path(), "e" + std::to_string(n++) + ".zip", k.files);
    EXPECT_EQ(err(chrome::check_zip_version(c, zip, k.version)), k.error);
  }
}

TEST(Chrome, ServiceAccountAssertionVerifies) {
  testkit::TempDir t;
  auto r = testkit::run_program("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                                            (t / "k.pem").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(testkit::run_program("openssl", {"pkey", "-in", (t / "k.pem").string(), "-pubout", "-out",
                                             (t / "pub.pem").string()})
                .status,
            0);
  pl::json::Object key;
  key.push_back_unchecked("client_email", pl::json::Value("bot@acme.iam.example"));
  key.push_back_unchecked("private_key", pl::json::Value(testkit::read_file(t / "k.pem")));
  const std::string key_json = pl::json::to_compact(pl::json::Value(key));
  const std::string jwt = chrome::service_account_jwt(key_json, "https://oauth.example/token", 1700000000).value();
  const auto dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  auto b64 = [](std::string s) {
    for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (s.size() % 4) s += '=';
    return s;
  };
  auto decode = [&](const std::string& part, const std::filesystem::path& out) {
    testkit::write_file(t / "b64", b64(part));
    return testkit::run_program("openssl", {"base64", "-d", "-A", "-in", (t / "b64").string(), "-out", out.string()});
  };
  decode(jwt.substr(0, dot1), t / "h");
  decode(jwt.substr(dot1 + 1, dot2 - dot1 - 1), t / "c");
  EXPECT_EQ(testkit::read_file(t / "h"), R"({"alg":"RS256","typ":"JWT"})");
  EXPECT_EQ(testkit::read_file(t / "c"),
            R"({"iss":"bot@acme.iam.example","scope":"https://www.googleapis.com/auth/chromewebstore",)"
            R"("aud":"https://oauth.example/token","iat":1700000000,"exp":1700003600})");
  decode(jwt.substr(dot2 + 1), t / "sig");
  testkit::write_file(t / "input", jwt.substr(0, dot2));
  auto verified = testkit::run_program("openssl", {"dgst", "-sha256", "-verify", (t / "pub.pem").string(), "-signature",
                                                   (t / "sig").string(), (t / "input").string()});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  const std::string tail = " download a new JSON key in Google Cloud (Service accounts, Keys) and add it in Accounts.";
  for (auto [text, why] : std::vector<std::pair<std::string, std::string>>{
           {"nope", "it is not JSON"},
           {R"({"private_key":"x"})", "it has no client_email"},
           {R"({"client_email":"a"})", "it has no private_key"},
           {R"({"client_email":"a","private_key":"-----BEGIN PRIVATE KEY-----\nAAAA\n"})", "its private key is unreadable"}})
    EXPECT_EQ(err(chrome::service_account_jwt(text, "t", 1)), "The service account key cannot be used (" + why + "):" + tail);
}

struct ChromeRun : ::testing::Test {
  testkit::TempDir t;
  FakeStore store;
  testkit::TestJob job;
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  std::filesystem::path zip = make_zip(t.path(), "ext.zip", {{"manifest.json", R"({"version":"1.2.0"})"}});
  void SetUp() override {
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"chrome:client_id", "cid.apps"}, {"chrome:client_secret", "csecret123"}, {"chrome:refresh_token", "1//refresh"}})
      ASSERT_TRUE(secrets.set(k, v));
  }
  pl::Result<pl::publish::PublishResult> run(const PublishInput& in) {
    pl::jobs::JobCtx ctx = job.ctx();
    return chrome::ChromeWebStore().execute(in, secrets, ctx);
  }
};

TEST_F(ChromeRun, PollsRefusalsAndTheKeysUsed) {
  auto in = acme(zip, store.server.url(""));
  // Polled until it succeeds, then refused for another version.
  store.server.on("POST", "/upload" + store.item + ":upload", json_reply(200, R"({"uploadState":"IN_PROGRESS","crxVersion":"1.3.0"})"));
  store.server.on_sequence("GET", store.item + ":fetchStatus",
                           {json_reply(200, "{}"), json_reply(200, R"({"lastAsyncUploadState":"IN_PROGRESS"})"),
                            json_reply(200, R"({"lastAsyncUploadState":"SUCCEEDED"})")});
  EXPECT_EQ(err(run(in)), "the uploaded ZIP is version 1.3.0, not 1.2.0; bump manifest.json and package again");
  std::string log;
  for (const auto& l : job.lines()) log += l.text + "\n";
  EXPECT_NE(log.find("Upload: IN_PROGRESS\nUpload: SUCCEEDED\n"), std::string::npos) << log;

  store.server.on("POST", "/upload" + store.item + ":upload", json_reply(200, R"({"itemId":"x"})"));
  EXPECT_EQ(err(run(in)), R"(the Chrome Web Store rejected the upload (): {"itemId":"x"})");

  store.server.on("POST", "/upload" + store.item + ":upload", json_reply(200, R"({"uploadState":"SUCCEEDED"})"));
  store.server.on("POST", store.item + ":publish", json_reply(400, "Item is not ready."));
  EXPECT_EQ(err(run(in)),
            "Uploaded as a draft but not submitted for review: Chrome Web Store publish failed (400 Bad Request): Item "
            "is not ready. Open the Developer Dashboard to submit it, or publish again.");

  // A publish answer that is not JSON counts as submitted; a service account
  // key that is not JSON stops before any token request.
  store.server.on("POST", store.item + ":publish", json_reply(200, "not json"));
  EXPECT_TRUE(run(in));
  EXPECT_EQ(job.lines().back().text, "Submission state: submitted");
  ASSERT_TRUE(secrets.set("chrome:service_account_json", "{nope"));
  const size_t tokens = store.server.count("POST", "/token");
  EXPECT_EQ(err(run(in)),
            "The service account key cannot be used (it is not JSON): download a new JSON key in Google Cloud (Service "
            "accounts, Keys) and add it in Accounts.");
  EXPECT_EQ(store.server.count("POST", "/token"), tokens);
}

struct ChromePublish : ::testing::Test {
  testkit::TempDir t;
  FakeStore store;
  std::filesystem::path zip = make_zip(t.path(), "ext.zip", {{"manifest.json", R"({"version":"1.2.0"})"}});
  testkit::RunResult execute(const PublishInput& in) {
    return kind_calls::execute(in,
                               {{"chrome:client_id", "cid.apps"},
                                {"chrome:client_secret", "csecret123"},
                                {"chrome:refresh_token", "1//refresh-token"}},
                               {{"PORTLARK_HOME", (t / "store").string()}});
  }
};

TEST_F(ChromePublish, SubmitsTheUploadedZip) {
  const std::string base = store.server.url("");
  auto r = execute(acme(zip, base));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::string size = std::to_string(std::filesystem::file_size(zip));
  for (const std::string& line :
       {"POST " + base + "/token", "GET " + base + store.item + ":fetchStatus",
        "POST " + base + "/upload" + store.item + ":upload (" + size + " B)", "POST " + base + store.item + ":publish",
        std::string("Submission state: submitted")})
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
  auto lines = testkit::lines(r.out);
  EXPECT_EQ(lines.back(), R"({"url":"https://chromewebstore.google.com/detail/)" + kItem + R"(","remote_id":")" + kItem +
                              R"(","manual_steps":["Wait for the Chrome Web Store review; the Developer Dashboard shows )"
                              R"(the status and Google emails you."],"already_published":false,"by_hand":false,)"
                              R"("processing":false})");
  const auto token = store.server.requests().front();
  EXPECT_EQ(token.body, "client_id=cid.apps&client_secret=csecret123&refresh_token=1%2F%2Frefresh-token&grant_type=refresh_token");
  for (const auto& s : store.server.requests())
    if (s.path != "/token") EXPECT_EQ(s.header("Authorization"), "Bearer ya29.secret-token");
  EXPECT_EQ(store.server.requests()[2].body, testkit::read_file(zip));
  EXPECT_EQ(r.out.find("ya29.secret-token"), std::string::npos);
}

TEST_F(ChromePublish, AlreadyInReviewOrAnExpiredSignIn) {
  store.server.on("GET", store.item + ":fetchStatus",
                  json_reply(200, R"({"submittedItemRevisionStatus":{"distributionChannels":[{"crxVersion":"1.2.0"}]}})"));
  auto r = execute(acme(zip, store.server.url("")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1.2.0 is already published or in review.\n"), std::string::npos);
  EXPECT_NE(r.out.find(R"("already_published":true)"), std::string::npos);
  EXPECT_EQ(store.server.count("POST", "/upload" + store.item + ":upload"), 0u);

  store.server.on("POST", "/token", json_reply(400, R"({"error":"invalid_grant"})"));
  r = execute(acme(zip, store.server.url("")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "This key has expired: make a new one at https://console.cloud.google.com/apis/credentials (or sign in with "
            "Google again in Accounts).\n");

  auto beta = acme(zip, store.server.url(""));
  beta.channel = pl::model::Channel::beta;
  auto plan = kind_calls::plan(beta);
  EXPECT_EQ(plan.err,
            "Chrome: the Chrome Web Store has no beta channel; create a separate (unlisted) item for testers and set "
            "\"item_id_beta\"\n");
  EXPECT_FALSE(pl::publish::chrome::item_id(beta).has_value());
  EXPECT_EQ(pl::json::to_compact(pl::publish::chrome::publish_body(beta)), "{}");
  EXPECT_EQ(pl::publish::chrome::versions_in(*pl::json::parse_value(
                R"({"publishedItemRevisionStatus":{"distributionChannels":[{"crxVersion":"1"}]}})")),
            std::vector<std::string>{"1"});
}

}  // namespace
