// Values written into an agent's configuration file in each of its formats:
// a line feed, a carriage return, a NUL, a quote or DEL stays inside its
// string, and the file reads back with exactly that value and no other entry.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "tovik/config.hpp"

namespace {

using namespace tovik::config;
using pl::json::Value;
using tovik::table::Format;

TEST(LineValues, EveryFormatEscapesByItsOwnRule) {
  const std::vector<std::string> values = {"/c\nx = 1", "/c\r[x]", std::string("/c\0d", 4), "/c\"; y: 2", "/c\x7f"};
  for (Format format : {Format::json, Format::toml, Format::yaml})
    for (const auto& value : values) {
      auto out = edit(format, "mcpServers", "portlark", "", Fields{{"command", Value(value)}});
      ASSERT_TRUE(out) << static_cast<int>(format) << " " << out.error().display();
      auto back = parse(format, *out);
      ASSERT_TRUE(back) << *out;
      ASSERT_TRUE(back->as_object());
      EXPECT_EQ(back->as_object()->size(), 1u) << *out;
      const Value* servers = back->find("mcpServers");
      ASSERT_TRUE(servers && servers->as_object()) << *out;
      EXPECT_EQ(servers->as_object()->size(), 1u) << *out;
      const Value* command = servers->find("portlark") ? servers->find("portlark")->find("command") : nullptr;
      ASSERT_TRUE(command && command->as_string()) << *out;
      EXPECT_EQ(*command->as_string(), value) << *out;
    }
}

}  // namespace
