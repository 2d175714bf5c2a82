// One agent's outcome of connect or disconnect.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "tovik/connect.hpp"

namespace {

TEST(Outcome, MadeFromTheTableRowWithEveryField) {
  auto o = tovik::connect::outcome(*tovik::table::find_agent("devin"), "failed", std::nullopt, {"a"});
  EXPECT_EQ(o.id, "devin");
  EXPECT_EQ(o.name, "Devin Desktop (Windsurf)");
  EXPECT_TRUE(o.files.empty());
  o.files.push_back("/f");
  const pl::json::Value v = tovik::connect::to_value(o);
  const auto* members = v.as_object();
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->size(), 6u);
  EXPECT_TRUE(v.find("message")->is_null());
  EXPECT_EQ(*v.find("result"), pl::json::Value("failed"));
  EXPECT_EQ(*v.find("kept"), pl::json::Value::array({"a"}));
  EXPECT_EQ(*v.find("files"), pl::json::Value::array({"/f"}));
}

}  // namespace
