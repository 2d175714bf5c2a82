// Filing publish requests through pl-probe on a store made by the test.
#include <gtest/gtest.h>

#include "acme_store.hpp"
#include "pl/publish/input.hpp"

namespace {

namespace fs = std::filesystem;
using pl::model::DestinationConfig;

struct RequestProbe : AcmeStore {
  testkit::RunResult publish(std::vector<std::string> args) {
    args.insert(args.begin(), "publish");
    return probe(args);
  }
  std::vector<fs::path> records() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home / "approvals"))
      if (e.path().extension() == ".json") out.push_back(e.path());
    return out;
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
  auto first = publish({"request", "acme", "0", " vv1.2.0 ", "--file", zip});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(first.out.starts_with("ap-") && first.out.ends_with(" new\n")) << first.out;
  const std::string id = first.out.substr(0, first.out.find(' '));
  EXPECT_EQ(*request(id).at_path({"payload", "version"})->as_string(), "1.2.0");
  EXPECT_EQ(publish({"request", "acme", "0", "1.2.0", "--file", zip, "--notes", "other"}).out, id + " waiting\n");
  EXPECT_EQ(records().size(), 1u);

  struct Case {
    std::string version, index, error;
  };
  for (const Case& c : {Case{"v", "0", "a version is needed to publish"},
                        Case{".1", "0",
                             "\".1\" is not a version Portlark passes on: use letters, digits, dots, dashes and +, "
                             "starting with a letter or digit."},
                        Case{"1.0.0", "3", "not found: destination 3 of Acme"}}) {
    auto r = publish({"request", "acme", c.index, c.version, "--file", zip});
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error + "\n");
  }
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(RequestProbe, TestAddressesAreNotedOrRefused) {
  product({pages({{"api_base", "http://127.0.0.1:9/api"}, {"token_url", "http://localhost:8/token"}}),
           pages({{"api_base", "https://evil.example/api"}})});
  auto r = publish({"request", "acme", "0", "1.0.0", "--file", zip, "--by", "mcp", "--extra", "an extra"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto record = request(r.out.substr(0, r.out.find(' ')));
  EXPECT_EQ(*record.find("requested_by")->as_string(), "mcp");
  EXPECT_EQ(pl::json::to_compact(*record.at_path({"plan", "notes"})),
            R"(["The test setting token_url is on, so this destination's keys go to localhost:8 and not to the real )"
            R"(service. Remove it unless you are testing.","The test setting api_base is on, so this destination's )"
            R"(keys go to 127.0.0.1:9 and not to the real service. Remove it unless you are testing.",)"
            R"("A test destination: nothing leaves this machine.","an extra"])");

  auto evil = publish({"request", "acme", "1", "1.0.0", "--file", zip});
  EXPECT_EQ(evil.status, 1);
  EXPECT_EQ(evil.err,
            "Pages: the test setting api_base may only point at this machine (localhost, 127.0.0.1 or [::1]), not at "
            "evil.example. Remove it.\n");
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(RequestProbe, SmallVerbs) {
  auto refusal = publish({"store-refusal", "Play",
                        R"([{"id":"android.debuggable","level":"fail","title":"Debuggable build","detail":"",)"
                        R"("fix":"turn it off"},{"id":"android.min-sdk","level":"fail","title":"Min SDK too low?",)"
                        R"("detail":" "}])"});
  EXPECT_EQ(refusal.out,
            "Play is not ready to publish, so no request was filed. 2 store checks failed: Debuggable build. Fix: "
            "turn it off. Min SDK too low?\n")
      << refusal.err;
  EXPECT_EQ(publish({"check-prefixes", "app-store"}).out, "plist.\nios.\nentitlements.\n");
  EXPECT_EQ(publish({"check-prefixes", "netlify"}).out, "");
  EXPECT_EQ(publish({"sentence", " Manifest V3 "}).out, "Manifest V3.\n");
  auto version = publish({"check-version", "1 2"});
  EXPECT_EQ(version.status, 1);
  EXPECT_EQ(publish({"check-version", "1.2.3-rc.1"}).status, 0);

  pl::publish::PublishInput input;
  input.config = pages({{"target", "t"}});
  const auto text = pl::json::to_compact(input);
  EXPECT_EQ(publish({"request-is-for", text, pl::json::to_compact(pages())}).out, "true\n");
  EXPECT_EQ(publish({"request-is-for", text, pl::json::to_compact(pages({{"x", "y"}}))}).out, "false\n");
}

}  // namespace
