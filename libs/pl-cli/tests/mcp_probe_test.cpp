// The MCP argument verbs of pl-probe as an outsider runs them: the record or
// schema on standard output, a refusal on standard error with exit status 1.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

struct Row {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST(McpProbe, PrintsRecordsSchemasAndRefusals) {
  const Row rows[] = {
      {{"mcp", "args", "list_jobs", R"({"limit":" +25 "})"}, 0, "{\"product\":null,\"limit\":25}\n", ""},
      {{"mcp", "args", "get_product", "-"},
       1,
       "",
       "Bad arguments for get_product: missing field `product`. Arguments of get_product: product (required).\n"},
      {{"mcp", "args", "publish", "{}"}, 1, "", "tool not found\n"},
      {{"mcp", "schema", "NoArgs"}, 0, "{\"$schema\":\"https://json-schema.org/draft/2020-12/schema\",\"type\":\"object\"}\n", ""},
      {{"mcp", "fields", "ListJobsArgs"}, 0, "limit, product\n", ""},
  };
  for (const auto& r : rows) {
    auto got = testkit::run_probe(r.args);
    EXPECT_EQ(got.status, r.status) << r.args[2];
    EXPECT_EQ(got.out, r.out) << r.args[2];
    EXPECT_EQ(got.err, r.err) << r.args[2];
  }
}

}  // namespace
