/*
 * Checks the JSON form of a check: every key is written in a fixed order, an empty detail stays an
 * empty string and a missing fix becomes null.
 */
#include "pl/package/check.hpp"

#include <gtest/gtest.h>

#include "pl/json/json.hpp"

namespace {

using pl::package::Check;
using pl::package::Level;

TEST(Check, WritesEveryKeyInOrder) {
  struct Case {
    Check check;
    std::string json;
  };
  // Shared by several rows and const, so with_fix has to return a new check; in the chained row
  // the second fix replaces the first.
  const Check plain("plist.bundle-id", Level::pass, "Bundle identifier is set", "");
  for (const auto& c : std::vector<Case>{
           {plain, R"({"id":"plist.bundle-id","level":"pass","title":"Bundle identifier is set","detail":"","fix":null})"},
           {Check("ext.manifest-v3", Level::warn, "Manifest version", "2").with_fix("Move to version 3."),
            R"({"id":"ext.manifest-v3","level":"warn","title":"Manifest version","detail":"2","fix":"Move to version 3."})"},
           {plain.with_fix("first").with_fix("second"),
            R"({"id":"plist.bundle-id","level":"pass","title":"Bundle identifier is set","detail":"","fix":"second"})"},
           {Check("store.image", Level::fail, "t", "d"),
            R"({"id":"store.image","level":"fail","title":"t","detail":"d","fix":null})"}}) {
    // Compared as text and not as parsed JSON, since the order of the keys matters.
    EXPECT_EQ(pl::json::to_compact(c.check), c.json);
  }
  EXPECT_EQ(plain.fix, std::nullopt);  // with_fix made a copy
  // A list of checks is written as a JSON array.
  EXPECT_EQ(pl::json::to_compact(std::vector<Check>{plain, plain}).front(), '[');
}

}  // namespace
