#include "pl/publish/registry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/testing.hpp"

namespace {

namespace json = pl::json;
namespace registry = pl::publish::registry;
using pl::publish::Requirement;
using pl::publish::RequirementKind;

TEST(Requirement, BuildsAndWritesInFieldOrder) {
  Requirement r(RequirementKind::secret, "github:token", "GitHub token", "Add it in Accounts.");
  EXPECT_FALSE(r.optional || r.more);
  EXPECT_EQ(json::to_compact(r),
            R"({"kind":"secret","key":"github:token","label":"GitHub token","help":"Add it in Accounts.",)"
            R"("optional":false,"more":false})");
  auto tool = Requirement::tool("gh", "GitHub CLI", "brew install gh");
  EXPECT_EQ(tool.kind, RequirementKind::tool);
  EXPECT_EQ(tool.key, "gh");
  auto read = json::from_text<Requirement>(R"({"kind":"setting","key":"repo"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Requirement(RequirementKind::setting, "repo", "", ""));
  EXPECT_TRUE(json::from_text<Requirement>(R"({"kind":"Tool","key":"gh"})")
                  .error()
                  .display()
                  .starts_with("unknown variant `Tool`, expected one of `tool`, `secret`, `setting`"));
}

TEST(Registry, TheTestKindComesAfterTheBuiltKindsAndIsFoundExactly) {
  pl::publish::testing::install();
  pl::publish::testing::install();  // once however often
  auto infos = registry::all();
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos.back().kind, "test-kind");
  EXPECT_EQ(std::count_if(infos.begin(), infos.end(), [](const auto& i) { return i.kind == "test-kind"; }), 1);
  EXPECT_EQ(registry::destinations().size(), infos.size());
  EXPECT_EQ(json::to_compact(infos.back()),
            R"({"kind":"test-kind","name":"Test destination","platforms":["mac_o_s","windows","linux","i_o_s",)"
            R"("i_pad_o_s","android","web","api","browser_extension","cli","package"],"automation":"full",)"
            R"("requirements":[],"docs_url":""})");
  for (const auto& info : infos) {
    auto d = registry::destination(info.kind);
    ASSERT_TRUE(d) << info.kind;
    EXPECT_EQ(d->info(), info);
  }
  for (const char* other : {"Test-Kind", "test-kind ", "App-Store", ""})
    EXPECT_FALSE(registry::destination(other)) << other << ": no kind is built that matches";
}

// What a Ship run asks of a destination's kind: whether it serves the update
// feed (a bucket only with a public address) and whether it goes last.
TEST(Registry, KindsSayWhetherTheyServeTheFeedAndGoLast) {
  struct Case {
    const char* kind;
    std::map<std::string, std::string> settings;
    bool feed;
  };
  const Case cases[] = {
      {"server", {}, true},
      {"github-releases", {}, true},
      {"bucket", {}, false},
      {"bucket", {{"public_url", " \u00a0 "}}, false},
      {"bucket", {{"public_url", "https://b.example"}}, true},
      {"npm", {}, false},
      {"announce", {}, false},
  };
  for (const auto& c : cases) {
    pl::model::DestinationConfig d;
    d.kind = c.kind;
    d.settings = c.settings;
    auto kind = registry::destination(c.kind);
    ASSERT_TRUE(kind) << c.kind;
    EXPECT_EQ(kind->serves_update_feed(d), c.feed) << c.kind;
  }
  std::vector<std::string> last;
  for (const auto& info : registry::built())
    if (info.publishes_last) last.push_back(info.kind);
  EXPECT_EQ(last, std::vector<std::string>{"announce"});
}

}  // namespace
