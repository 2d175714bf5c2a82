// The answer listing a product's destinations and suggestions, in both wordings.
#include <gtest/gtest.h>

#include "pl/cli/answers.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::json::to_compact;

// A context and the product demo in a fresh folder. The members are built in order, so dir has to
// stay above ctx.
struct DestinationsAnswer : ::testing::Test {
  testkit::TempDir dir;
  pl::Context ctx = pl::Context::open_for_tests(dir / "store").value();
  pl::model::Product product;

  void SetUp() override {
    fs::create_directories(dir / "proj");
    product.id = "demo";
    product.name = "Demo";
    product.root = dir / "proj";
    product.added = "2026-01-01T00:00:00Z";
    save();
  }
  // A test that changes product calls this again to bring the store in line with it. The function
  // returns void because ASSERT_TRUE leaves it with a plain return.
  void save() { ASSERT_TRUE(ctx.store.save_product(product)); }
};

TEST(NeedsJson, KeysInByteOrder) {
  EXPECT_EQ(to_compact(pl::cli::answers::needs_json({})), "[]");
  // The fields are given as label, kind, key and how, and come out sorted by key name: how, key,
  // kind, label.
  EXPECT_EQ(to_compact(pl::cli::answers::needs_json({{"Host", "setting", "host", "--set host=..."}})),
            R"([{"how":"--set host=...","key":"host","kind":"setting","label":"Host"}])");
}

TEST_F(DestinationsAnswer, NothingConfiguredSuggestsThisMac) {
  auto answer = pl::cli::answers::destinations_json(ctx, product, false);
  ASSERT_TRUE(answer) << answer.error().display();
  // The raw string needs its own delimiter j: the label holds )" after "test", which would end a
  // plain raw string early.
  EXPECT_EQ(to_compact(*answer),
            R"j({"destinations":[],"product":"demo","suggestions":[{"kind":"this-mac","label":"This computer (test)",)j"
            R"("needs":[],"number":1,"settings":{},"why":"Copies the files to a folder here. No account."}]})");
}

TEST_F(DestinationsAnswer, EachDestinationWithItsNeedsInTheWordingAsked) {
  // The server has a path but no host, so host is what it still needs and it is not ready. The
  // folder here needs nothing.
  product.destinations = {pl::flow::destinations::config("this-mac", "This computer (test)", {}),
                          pl::flow::destinations::config("server", "Box", {{"path", "/srv"}})};
  save();
  // The last argument of destinations_json picks the wording of how: a settings map for an agent,
  // a --set option otherwise. Key, kind and order stay the same.
  for (bool agent : {false, true}) {
    auto answer = pl::cli::answers::destinations_json(ctx, product, agent);
    ASSERT_TRUE(answer) << answer.error().display();
    const auto& list = *answer->find("destinations")->as_array();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(to_compact(list[0]),
              R"j({"index":0,"kind":"this-mac","label":"This computer (test)","needs":[],"ready":true,"settings":{}})j");
    EXPECT_EQ(list[1].find("index")->as_u64(), 1u);
    EXPECT_EQ(to_compact(*list[1].find("settings")), R"({"path":"/srv"})");
    EXPECT_FALSE(*list[1].find("ready")->as_bool());
    const std::string host = agent ? R"({"how":"settings: {host: ...}","key":"host","kind":"setting",)"
                                   : R"({"how":"--set host=...","key":"host","kind":"setting",)";
    EXPECT_NE(to_compact(*list[1].find("needs")).find(host), std::string::npos) << to_compact(*list[1].find("needs"));
    // Both kinds are there, so nothing is left to suggest.
    EXPECT_EQ(to_compact(*answer->find("suggestions")), "[]");
  }
}

}  // namespace
