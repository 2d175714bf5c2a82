// Filing publish requests through pl-probe on a store made by the test.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/input.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::model::DestinationConfig;

struct RequestProbe : ::testing::Test {
  testkit::TempDir t;
  fs::path home = t / "store";
  std::string zip;

  void SetUp() override {
    testkit::write_file(t / "a.zip", "zip");
    zip = R"({"path":")" + (t / "a.zip").string() + R"(","kind":"zip","platform":"web","size":1})";
  }
  void product(std::vector<DestinationConfig> destinations) {
    auto ctx = pl::Context::open_for_tests(home);
    ASSERT_TRUE(ctx);
    pl::model::Product p;
    p.id = "acme";
    p.name = "Acme";
    p.root = t.path();
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = std::move(destinations);
    ASSERT_TRUE(ctx->store.save_product(p));
  }
  testkit::RunResult probe(std::vector<std::string> args) {
    args.insert(args.begin(), "publish");
    return testkit::run_probe(args, {{"PORTLARK_HOME", home.string()}, {"PORTLARK_SECRETS", "memory"}});
  }
  std::vector<fs::path> records() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home / "approvals"))
      if (e.path().extension() == ".json") out.push_back(e.path());
    return out;
  }
  pl::json::Value stored(const std::string& id) {
    return *pl::json::parse_value(testkit::read_file(home / "approvals" / (id + ".json")));
  }
};

DestinationConfig pages(std::map<std::string, std::string> settings = {}) {
  DestinationConfig c;
  c.kind = "test-kind";
  c.label = "Pages";
  c.settings = std::move(settings);
  return c;
}

TEST_F(RequestProbe, FilesOnceWithTheCleanVersion) {
  product({pages(), pages(), pages()});
  auto first = probe({"request", "acme", "0", " vv1.2.0 ", "--file", zip});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(first.out.starts_with("ap-") && first.out.ends_with(" new\n")) << first.out;
  const std::string id = first.out.substr(0, first.out.find(' '));
  EXPECT_EQ(*stored(id).at_path({"payload", "version"})->as_string(), "1.2.0");
  EXPECT_EQ(probe({"request", "acme", "0", "1.2.0", "--file", zip, "--notes", "other"}).out, id + " waiting\n");
  EXPECT_EQ(records().size(), 1u);

  struct Case {
    std::string version, index, error;
  };
  for (const Case& c : {Case{"v", "0", "a version is needed to publish"},
                        Case{".1", "0",
                             "\".1\" is not a version Portlark passes on: use letters, digits, dots, dashes and +, "
                             "starting with a letter or digit."},
                        Case{"1.0.0", "3", "not found: destination 3 of Acme"}}) {
    auto r = probe({"request", "acme", c.index, c.version, "--file", zip});
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error + "\n");
  }
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(RequestProbe, TestAddressesAreNotedOrRefused) {
  product({pages({{"api_base", "http://127.0.0.1:9/api"}, {"token_url", "http://localhost:8/token"}}),
           pages({{"api_base", "https://evil.example/api"}})});
  auto r = probe({"request", "acme", "0", "1.0.0", "--file", zip, "--by", "mcp", "--extra", "an extra"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto record = stored(r.out.substr(0, r.out.find(' ')));
  EXPECT_EQ(*record.find("requested_by")->as_string(), "mcp");
  EXPECT_EQ(pl::json::to_compact(*record.at_path({"plan", "notes"})),
            R"(["The test setting token_url is on, so this destination's keys go to localhost:8 and not to the real )"
            R"(service. Remove it unless you are testing.","The test setting api_base is on, so this destination's )"
            R"(keys go to 127.0.0.1:9 and not to the real service. Remove it unless you are testing.",)"
            R"("A test destination: nothing leaves this machine.","an extra"])");

  auto evil = probe({"request", "acme", "1", "1.0.0", "--file", zip});
  EXPECT_EQ(evil.status, 1);
  EXPECT_EQ(evil.err,
            "Pages: the test setting api_base may only point at this machine (localhost, 127.0.0.1 or [::1]), not at "
            "evil.example. Remove it.\n");
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(RequestProbe, SmallVerbs) {
  auto refusal = probe({"store-refusal", "Play",
                        R"([{"id":"android.debuggable","level":"fail","title":"Debuggable build","detail":"",)"
                        R"("fix":"turn it off"},{"id":"android.min-sdk","level":"fail","title":"Min SDK too low?",)"
                        R"("detail":" "}])"});
  EXPECT_EQ(refusal.out,
            "Play is not ready to publish, so no request was filed. 2 store checks failed: Debuggable build. Fix: "
            "turn it off. Min SDK too low?\n")
      << refusal.err;
  EXPECT_EQ(probe({"check-prefixes", "app-store"}).out, "plist.\nios.\nentitlements.\n");
  EXPECT_EQ(probe({"check-prefixes", "netlify"}).out, "");
  EXPECT_EQ(probe({"sentence", " Manifest V3 "}).out, "Manifest V3.\n");
  auto version = probe({"check-version", "1 2"});
  EXPECT_EQ(version.status, 1);
  EXPECT_EQ(probe({"check-version", "1.2.3-rc.1"}).status, 0);

  pl::publish::PublishInput input;
  input.config = pages({{"target", "t"}});
  const auto text = pl::json::to_compact(input);
  EXPECT_EQ(probe({"request-is-for", text, pl::json::to_compact(pages())}).out, "true\n");
  EXPECT_EQ(probe({"request-is-for", text, pl::json::to_compact(pages({{"x", "y"}}))}).out, "false\n");
}

}  // namespace
