// Golden files of the three editors: tests/golden/person.<format> is a
// person's own file; "<name>.set.<format>" is it with our entry set and
// "<name>.removed.<format>" with it taken out again. PL_GOLDEN_UPDATE=1 writes
// the answers instead of comparing, to be read over before they are committed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"
#include "tovik/config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovik::config;
using tovik::table::Format;
using pl::json::Value;

fs::path golden(const std::string& name) {
  return fs::path(testkit::programs::source_dir) / "apps/connect/tests/golden" / name;
}

void same_as(const std::string& text, const std::string& name) {
  if (std::getenv("PL_GOLDEN_UPDATE")) {
    testkit::write_file(golden(name), text);
    return;
  }
  EXPECT_EQ(text, testkit::read_file(golden(name))) << name;
}

TEST(Golden, EachFormatKeepsThePersonsFile) {
  const Fields fields{{"command", Value("/c")}, {"args", Value::array({Value("mcp")})}, {"timeout", Value(300)}};
  struct Case {
    Format format;
    std::string ext, key;
  } cases[] = {{Format::json, "json", "mcpServers"}, {Format::toml, "toml", "mcp_servers"},
               {Format::yaml, "yaml", "extensions"}};
  for (const auto& c : cases) {
    const std::string before = testkit::read_file(golden("person." + c.ext));
    auto set = edit(c.format, c.key, "portlark", before, fields);
    ASSERT_TRUE(set) << c.ext << ": " << set.error().display();
    same_as(*set, "person.set." + c.ext);
    auto removed = edit(c.format, c.key, "portlark", *set, std::nullopt);
    ASSERT_TRUE(removed) << c.ext << ": " << removed.error().display();
    same_as(*removed, "person.removed." + c.ext);
  }
}

}  // namespace
