// `portlark mcp` as a client starts it: only protocol messages on standard
// output, the failure of a connection without a handshake on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Hands a full input text to `portlark mcp`, then checks the exit status, output lines and error
// text once the run has ended. Each test makes its own McpProgram, whose temporary folder holds
// both the home and the store, so the tests share no state. Two runs with the same fixture do
// share it: the last test adds a product over MCP and then finds it with `portlark list`.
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
  // One message per line, each closed by its newline. The notification carries no id and gets no
  // answer, so these three messages give two output lines.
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
  // The answers carry their keys in alphabetical order, id before jsonrpc, although the request
  // had them the other way round; these text comparisons depend on that.
  EXPECT_TRUE(lines[0].starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)")) << lines[0];
  EXPECT_NE(lines[0].find(R"("protocolVersion":"2025-06-18","serverInfo":{"name":"Portlark","version":"0.1.0"}})"),
            std::string::npos);
  // -32601 is JSON-RPC's code for an unknown method. It is an answer like any other, so the exit
  // status above is still 0.
  EXPECT_EQ(lines[1], R"({"error":{"code":-32601,"message":"prompts/list"},"id":2,"jsonrpc":"2.0"})");
  // The handshake leaves a record of the client in the store, with the outer spaces of its title
  // cut off.
  EXPECT_EQ(testkit::read_file(p.t / "store/agents/client-my-tool.json").find(R"("name": "My Tool")") !=
                std::string::npos,
            true);
}

// A client that writes its calls and closes its input at once: the calls run
// on threads of their own, and each is answered before the server exits.
TEST(McpProgram, EveryCallReadBeforeTheInputClosedIsAnswered) {
  McpProgram p;
  fs::create_directories(p.t / "app");
  testkit::write_file(p.t / "app/package.json", R"({"name":"app","version":"1.2.0","scripts":{"build":"true"}})");
  const std::string in =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"pipe","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"add_product","arguments":{"source":")" +
      (p.t / "app").string() +
      R"("}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_products","arguments":{}}})"
      "\n";
  auto r = testkit::run_portlark({"mcp"}, p.env(), in);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = testkit::lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Calls may finish in any order, so the ids are gathered in a set. Three lines and three
  // different ids together also prove that no request was answered twice.
  std::set<std::string> ids;
  for (const auto& line : lines) {
    const size_t at = line.find(R"("id":)");
    ASSERT_NE(at, std::string::npos) << line;
    // The pattern is 5 characters long, so this takes the one digit after it; an id of 10 would be
    // read as 1.
    ids.insert(line.substr(at + 5, 1));
    EXPECT_EQ(line.find(R"("error")"), std::string::npos) << line;
  }
  EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3"}));
  const auto added = std::ranges::find_if(lines, [](const std::string& l) { return l.find(R"("id":2,)") != std::string::npos; });
  ASSERT_NE(added, lines.end());
  EXPECT_EQ(added->find(R"(\"isError\":true)"), std::string::npos) << *added;
  EXPECT_NE(added->find("app"), std::string::npos) << *added;
  // The change the call made was kept, not only answered.
  auto listed = testkit::run_portlark({"list"}, p.env(), std::string());
  EXPECT_NE(listed.out.find("app"), std::string::npos) << listed.out << listed.err;
}

}  // namespace
