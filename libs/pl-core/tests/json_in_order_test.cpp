// Trees of files shared with other programs: member order kept whatever the
// program's object order, and records read under older key spellings.
#include <gtest/gtest.h>

#include <array>

#include "pl/json/document.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/json/older_keys.hpp"

namespace {

namespace json = pl::json;

struct Pair {
  std::string key;
  std::optional<std::string> other;
};

}  // namespace

template <>
struct pl::json::Record<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields =
      std::make_tuple(Field<&Pair::key>{"key", Need::Required}, Field<&Pair::other>{"other", Need::Optional});
};

namespace {

constexpr std::array<json::OlderKey, 1> kOlder{{{"other", "otherKey"}}};

TEST(JsonInOrder, KeepsFileOrderAndEditsInPlace) {
  json::set_object_order(json::ObjectOrder::Sorted);
  auto v = json::parse_in_order(R"({"z":1,"a":{"y":2,"b":3},"m":4,"a":5})").value();
  EXPECT_EQ(json::to_compact(v), R"({"z":1,"a":5,"m":4})");
  json::Object& o = *v.as_object();
  json::set_in_place(o, "a", 6);
  json::set_in_place(o, "b", 7);
  EXPECT_EQ(json::to_compact(v), R"({"z":1,"a":6,"m":4,"b":7})");
  EXPECT_TRUE(json::erase_moving_last(o, "z"));
  EXPECT_EQ(json::to_compact(v), R"({"b":7,"a":6,"m":4})");
  EXPECT_TRUE(json::erase_moving_last(o, "m"));
  EXPECT_FALSE(json::erase_moving_last(o, "m"));
  EXPECT_EQ(json::to_compact(v), R"({"b":7,"a":6})");
  EXPECT_EQ(json::to_compact(json::to_value_in_order(Pair{"k", "o"})), R"({"key":"k","other":"o"})");
  json::set_object_order(json::ObjectOrder::Insertion);
}

TEST(JsonInOrder, OlderKeysReadAsTheirFieldAndTwiceIsADuplicate) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {R"({"otherKey":"o","key":"k","x":1})", R"({"key":"k","other":"o"})"},
      {R"({"key":"k","other":null})", R"({"key":"k","other":null})"},
      {R"({"key":"k","other":"a","otherKey":"b"})", "duplicate field `other` at line 1 column 33"},
      {"{\"key\":\"k\",\n\"key\":\"l\"}", "duplicate field `key` at line 2 column 5"},
      {R"({"x":1,"x":2,"key":"k"})", R"({"key":"k","other":null})"},
      {R"(["k","o"])", R"({"key":"k","other":"o"})"},
      {R"({"otherKey":"o"})", "missing field `key`"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.text).value();
    auto r = json::read_with_older_keys<Pair>(doc, doc.root(), kOlder);
    EXPECT_EQ(r ? json::to_compact(*r) : r.error().display(), c.want) << c.text;
  }
}

}  // namespace
