// `portlark mcp` as a client starts it: only protocol messages on standard
// output, the failure of a connection without a handshake on standard error.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct McpProgram {
  testkit::TempDir t;
  testkit::Env env() const {
    return {{"HOME", t.str()}, {"PORTLARK_HOME", (t / "store").string()}, {"PORTLARK_SECRETS", "memory"},
            {"PORTLARK_NO_SHELL_PATH", "1"}};
  }
};

TEST(McpProgram, InputClosedBeforeInitializeFails) {
  McpProgram p;
  auto r = testkit::run_portlark({"mcp"}, p.env(), std::string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "connection closed: initialize request\n");
}

TEST(McpProgram, ClosingAfterTheHandshakeEndsWell) {
  McpProgram p;
  const std::string in =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"my-tool","title":"  My Tool  ","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})"
      "\n";
  auto r = testkit::run_portlark({"mcp"}, p.env(), in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = testkit::lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_TRUE(lines[0].starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)")) << lines[0];
  EXPECT_NE(lines[0].find(R"("protocolVersion":"2025-06-18","serverInfo":{"name":"Portlark","version":"0.1.0"}})"),
            std::string::npos);
  EXPECT_EQ(lines[1], R"({"error":{"code":-32601,"message":"prompts/list"},"id":2,"jsonrpc":"2.0"})");
  EXPECT_EQ(testkit::read_file(p.t / "store/agents/client-my-tool.json").find(R"("name": "My Tool")") !=
                std::string::npos,
            true);
}

}  // namespace
