// The YAML line editor and the checks every edit goes through.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "tovik/config.hpp"

namespace {

using namespace tovik::config;
using tovik::table::Format;
using pl::json::Value;

Fields server() { return {{"command", Value("/c")}, {"args", Value::array({Value("mcp")})}}; }

TEST(YamlEdit, EmptyFileGetsTheSectionAndTheEntry) {
  auto out = edit(Format::yaml, "extensions", "portlark", "", server());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "extensions:\n  portlark:\n    command: \"/c\"\n    args: [\"mcp\"]\n");
}

TEST(YamlEdit, KeepsTheFileAroundOurEntry) {
  const std::string before =
      "# top\r\n\"quoted\": 1\r\nextensions: {} # mine\r\nafter: 2";
  auto out = edit(Format::yaml, "extensions", "portlark", before, server());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out,
            "# top\r\n\"quoted\": 1\r\nextensions: # mine\r\n  portlark:\r\n    command: \"/c\"\r\n"
            "    args: [\"mcp\"]\r\nafter: 2");
  auto back = edit(Format::yaml, "extensions", "portlark", *out, std::nullopt);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, "# top\r\n\"quoted\": 1\r\nextensions: {} # mine\r\nafter: 2");
}

TEST(YamlEdit, ReplacesFieldsInPlaceAndLeavesOtherEntriesAlone) {
  const std::string before =
      "mcp:\n"
      "  first:\n"
      "    command: x\n"
      "  portlark:\n"
      "    enabled: false\n"
      "    command: /old # why\n"
      "    args:\n"
      "      - a\n"
      "      - b\n"
      "    mine: 1\n"
      "  last:\n"
      "    command: y\n";
  auto out = edit(Format::yaml, "mcp", "portlark", before, server());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out,
            "mcp:\n"
            "  first:\n"
            "    command: x\n"
            "  portlark:\n"
            "    command: \"/c\" # why\n"
            "    args: [\"mcp\"]\n"
            "    mine: 1\n"
            "  last:\n"
            "    command: y\n");
}

TEST(YamlEdit, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"mcp: {a: 1}\n", "has a mcp written inline; edit it by hand"},
      {"mcp:\n  portlark: {command: x}\n", "has our entry written inline; edit it by hand"},
      {"mcp: ~\n", "has a mcp that is not a list of servers"},
      {"mcp:\n", "has a mcp that is not a list of servers"},
      {"- a\n", "does not hold an object at the top"},
      {"\"mcp\":\n  other:\n    command: x\n", "would change more than our entry"},
      {" mcp: [\n", ""},
  };
  for (const auto& c : cases) {
    auto out = edit(Format::yaml, "mcp", "portlark", c.text, server());
    ASSERT_FALSE(out) << c.text;
    if (c.message.empty()) EXPECT_TRUE(out.error().display().starts_with("is not valid YAML (")) << c.text;
    else EXPECT_EQ(out.error().display(), c.message) << c.text;
  }
}

TEST(YamlEdit, ByHandText) {
  std::vector<std::pair<std::string, Fields>> servers{{"portlark", {{"command", Value("/p")}}},
                                                      {"ramplark", {{"command", Value("/r")}}}};
  EXPECT_EQ(yaml_by_hand("mcp_servers", servers),
            "Add these yourself under `mcp_servers:` (only one `mcp_servers:` in the file):\n"
            "  portlark:\n    command: \"/p\"\n  ramplark:\n    command: \"/r\"");
}

TEST(Parse, EveryFormatReadsIntoSortedJson) {
  struct Case {
    Format format;
    std::string text;
    std::string json;
  } cases[] = {
      {Format::json, "  \n", "{}"},
      {Format::json, "{\n  // mine\n  \"b\": [1, 2,], /* x */ \"a\": \"//\",\n}\n", R"({"a":"//","b":[1,2]})"},
      {Format::toml, "z = 1\n[s.t]\nenabled = false # off\n", R"({"s":{"t":{"enabled":false}},"z":1})"},
      {Format::yaml, "b: ~\na: [1, 2.5, yes, true, '3']\n---\nc: 1\n", R"({"a":[1,2.5,"yes",true,"3"],"b":null})"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.format, c.text);
    ASSERT_TRUE(v) << c.text << v.error().display();
    EXPECT_EQ(pl::json::to_compact(*v), c.json);
  }
  EXPECT_TRUE(parse(Format::json, "{\"a\" 1}").error().display().starts_with("is not valid JSON ("));
  EXPECT_TRUE(parse(Format::toml, "a = \n").error().display().starts_with("is not valid TOML ("));
}

}  // namespace
