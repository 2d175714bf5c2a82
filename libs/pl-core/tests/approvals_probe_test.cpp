// The approvals verbs of pl-probe, run as a child the way an outsider runs them.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

struct ApprovalsProbe : ::testing::Test {
  testkit::TempDir tmp;
  testkit::Env env{{"PORTLARK_HOME", tmp.str()}};
  testkit::RunResult probe(const std::vector<std::string>& args) {
    std::vector<std::string> all{"approvals"};
    all.insert(all.end(), args.begin(), args.end());
    return testkit::run_probe(all, env);
  }
  std::string request() {
    auto r = probe({"request", "demo", "build", R"({"target_id":"app","env":null,"hash":"x"})"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 14u) << r.out;
    return r.out.substr(0, r.out.size() - 1);
  }
};

TEST_F(ApprovalsProbe, RequestThenDecideTwice) {
  const std::string id = request();
  EXPECT_TRUE(id.starts_with("ap-") && id.find_first_not_of("0123456789abcdef", 3) == std::string::npos) << id;
  auto first = probe({"decide", id, "yes"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find(R"("state": "approved")"), std::string::npos);
  const std::string before = testkit::read_file(tmp / "approvals" / (id + ".json"));
  auto second = probe({"decide", id, "yes"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "this request is already approved\n");
  EXPECT_EQ(testkit::read_file(tmp / "approvals" / (id + ".json")), before);
}

TEST_F(ApprovalsProbe, StartingPendingAndGettingMissing) {
  const std::string id = request();
  auto start = probe({"start", id, "1-a"});
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.err, "only an approved request can run\n");
  auto get = probe({"get", "ap-0000000000"});
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.err, "not found: approval ap-0000000000\n");
  auto list = probe({"list", "--pending"});
  EXPECT_NE(list.out.find(id), std::string::npos) << list.err;
}

TEST_F(ApprovalsProbe, OwnStepMinutes) {
  const std::pair<std::string, std::string> cases[] = {{" 45 ", "45"}, {"45m", "30"}, {"0", "30"}, {"-1", "30"}, {"", "30"}};
  for (const auto& [text, want] : cases) {
    auto r = probe({"own-step", "Shop", "--set", "timeout_minutes=" + text});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"minutes\": " + want + ","), std::string::npos) << text << "\n" << r.out;
  }
}

}  // namespace
