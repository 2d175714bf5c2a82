// The JSON editor: only our entry's bytes change.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "tovik/config.hpp"

namespace {

using namespace tovik::config;
using tovik::table::Format;
using pl::json::Value;

Fields server() { return {{"command", Value("/c")}, {"args", Value::array({Value("mcp")})}}; }

TEST(JsonEdit, CommentsAndTrailingCommasStay) {
  const std::string before = "{\n  // mine\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"},\n  },\n}\n";
  auto out = edit(Format::json, "mcpServers", "portlark", before, server());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out,
            "{\n  // mine\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"},\n    \"portlark\": {\n"
            "      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": \"/c\"\n    },\n  },\n}\n");
  auto back = edit(Format::json, "mcpServers", "portlark", *out, std::nullopt);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, "{\n  // mine\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"},\n  },\n}\n");
}

TEST(JsonEdit, BlankFileAndExistingEntry) {
  auto out = edit(Format::json, "mcp", "portlark", "", Fields{{"command", Value("/c")}});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "{\n  \"mcp\": {\n    \"portlark\": {\n      \"command\": \"/c\"\n    }\n  }\n}\n");
  const std::string entry = "{\"mcp\": {\"portlark\": {\"command\": \"/old\", \"mine\": 1}}}";
  auto set = edit(Format::json, "mcp", "portlark", entry, server());
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(*set, "{\"mcp\": {\"portlark\": {\"command\": \"/c\", \"mine\": 1, \"args\": [\n  \"mcp\"\n]}}}");
}

TEST(JsonEdit, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[1]", "does not hold an object at the top"},
      {"{\"mcp\": null}", "has a mcp that is not a list of servers"},
      {"{\"mcp\": []}", "has a mcp that is not a list of servers"},
  };
  for (const auto& c : cases) {
    auto out = edit(Format::json, "mcp", "portlark", c.text, server());
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().display(), c.message) << c.text;
  }
  EXPECT_TRUE(edit(Format::json, "mcp", "p", "{\"a\" 1}", server()).error().display().starts_with("is not valid JSON ("));
}

}  // namespace

namespace {

TEST(TomlEdit, NewEntryIsASectionOfItsOwnAndRefusals) {
  auto out = edit(Format::toml, "mcp_servers", "portlark", "# mine\nmodel = \"x\" # why\n",
                  Fields{{"command", Value("/c")}, {"args", Value::array({Value("mcp")})}});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "# mine\nmodel = \"x\" # why\n\n[mcp_servers.portlark]\ncommand = \"/c\"\nargs = [\"mcp\"]\n");
  struct Case {
    std::string text;
    Fields fields;
    std::string message;
  } cases[] = {
      {"mcp_servers = { a = 1 }\n", {{"command", Value("/c")}}, "has mcp_servers written inline; edit it by hand"},
      {"[[mcp_servers]]\na = 1\n", {{"command", Value("/c")}}, "has a mcp_servers that is not a list of servers"},
      {"[mcp_servers]\nportlark = 1\n", {{"command", Value("/c")}}, "has an entry that is not a table"},
      {"", {{"command", Value()}}, "cannot hold an empty value"},
  };
  for (const auto& c : cases) {
    auto r = edit(Format::toml, "mcp_servers", "portlark", c.text, c.fields);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.message) << c.text;
  }
}

}  // namespace

namespace {

TEST(TomlEdit, ExistingEntryChangesInPlace) {
  const std::string before =
      "# top\n[mcp_servers.portlark]\ncommand = \"/old\"   # ours\nenabled = false\nmine = { a = 1 }\n\n"
      "[other]\nx = 1\n";
  auto out = edit(Format::toml, "mcp_servers", "portlark", before,
                  Fields{{"command", Value("/c")}, {"args", Value::array({Value("mcp")})}});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out,
            "# top\n[mcp_servers.portlark]\ncommand = \"/c\"   # ours\nmine = { a = 1 }\nargs = [\"mcp\"]\n\n"
            "[other]\nx = 1\n");
  auto gone = edit(Format::toml, "mcp_servers", "portlark", *out, std::nullopt);
  ASSERT_TRUE(gone) << gone.error().display();
  EXPECT_EQ(*gone, "# top\n[other]\nx = 1\n");
}

}  // namespace
