// The watcher and its record as another process drives them.
#include <gtest/gtest.h>

#include "pl/library/context.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

TEST(WatchProbe, ReadsTheRecord) {
  struct Case {
    std::string in;
    int status;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"{}", 0, R"({"approvals":[],"jobs":[]})"},
           {R"([["b","a"],["j"]])", 0, R"({"approvals":["a","b"],"jobs":["j"]})"},
           {R"({"jobs":[],"jobs":[]})", 1, "duplicate field `jobs`"},
           {"[[],[],[]]", 1, "invalid length 3"},
       }) {
    auto r = testkit::run_probe({"desktop", "seen", c.in});
    EXPECT_EQ(r.status, c.status) << c.in;
    EXPECT_NE((c.status ? r.err : r.out).find(c.out), std::string::npos) << c.in << ": " << r.out << r.err;
  }
}

TEST(WatchProbe, LooksPrintNotesCountsAndEvents) {
  struct Case {
    std::string input;
    std::vector<std::string> out;  // NOTE stands for the request's note
  };
  for (const auto& c : std::vector<Case>{
           {"look\nlook\n", {"NOTE", R"({"badge":1})", R"({"event":"approvals-changed"})", R"({"done":true})",
                             R"({"done":true})"}},
           {"look focused\n", {R"({"badge":1})", R"({"event":"approvals-changed"})", R"({"done":true})"}},
           {"badge fail\nlook\nlook\nbadge ok\nlook\nnonsense\n",
            {R"({"done":true})", "NOTE", R"({"event":"approvals-changed"})", R"({"done":true})", R"({"done":true})",
             R"({"done":true})", R"({"badge":1})", R"({"done":true})", R"({"error":"unknown line: nonsense"})",
             R"({"done":true})"}},
       }) {
    testkit::TempDir dir;
    const fs::path root = dir / "store";
    std::string id;
    {
      auto ctx = pl::Context::open_for_tests(root);
      ASSERT_TRUE(ctx);
      pl::model::Product p;
      p.id = "app1";
      p.name = "My App";
      ASSERT_TRUE(ctx->store.save_product(p));
      pl::approvals::Plan plan;
      plan.title = "Publish 1.2.0 to npm";
      plan.destination = "npm";
      id = ctx->approvals.request("app1", "publish", nullptr, plan, pl::approvals::Requester::cli)->id;
    }
    testkit::write_file(root / "notified.json", "{}");
    auto r = testkit::run_probe({"desktop", "watch"},
                                {{"PORTLARK_HOME", root.string()}, {"PORTLARK_SECRETS", "memory"},
                                 {"PORTLARK_NO_SHELL_PATH", "1"}, {"HOME", dir.str()}},
                                c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want = c.out;
    for (auto& line : want)
      if (line == "NOTE")
        line = R"({"note":{"target":{"kind":"approval","id":")" + id +
               R"("},"title":"The terminal asks to publish 1.2.0 to npm","body":"My App to npm. Approve or reject it in Portlark."}})";
    EXPECT_EQ(testkit::lines(r.out), want) << c.input;
    EXPECT_NE(testkit::read_file(root / "notified.json").find(id), std::string::npos);
  }
}

}  // namespace
