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

TEST(JsonEdit, TheFilesLineEndingsAndByteOrderMarkStay) {
  const std::string lf = "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"}\n  }\n}\n";
  auto plain = edit(Format::json, "mcpServers", "portlark", lf, server());
  ASSERT_TRUE(plain) << plain.error().display();
  auto crlf_of = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  for (std::string bom : {"", "\xEF\xBB\xBF"}) {
    for (bool windows : {false, true}) {
      const std::string before = bom + (windows ? crlf_of(lf) : lf);
      auto out = edit(Format::json, "mcpServers", "portlark", before, server());
      ASSERT_TRUE(out) << out.error().display();
      EXPECT_EQ(*out, bom + (windows ? crlf_of(*plain) : *plain));
      auto back = edit(Format::json, "mcpServers", "portlark", *out, std::nullopt);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, before);
    }
  }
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
