// `tovik-connect serve`: the hand-over to an app's own MCP server, and the
// fallback server when the app is missing, checked with plain lines and with
// a real MCP client.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Mac {
  testkit::TempDir home;
  testkit::Env env() const {
    return {{"HOME", home.str()},
            {"SHELL", (home / "no-shell").string()},
            {"TOVIK_APPS", (home / "Applications").string()},
            {"-TOVIK_MDFIND", ""},
            {"-TOVIK_HDIUTIL", ""},
            // As if the connector ran from a folder without Portlark's program.
            {"TOVIK_SELF", (home / "tovik-connect").string()},
            {"-PORTLARK_CLI", ""},
            {"PATH", "/usr/bin:/bin"}};
  }
  testkit::RunResult serve(const std::vector<std::string>& words, const std::optional<std::string>& input = "",
                           testkit::Env more = {}) const {
    auto e = env();
    for (auto& [k, v] : more) {
      e.erase("-" + k);
      e[k] = v;
    }
    std::vector<std::string> args{"serve"};
    args.insert(args.end(), words.begin(), words.end());
    return testkit::run_program(testkit::programs::connect, args, e, input);
  }
  void program(const std::string& rel) const {
    testkit::write_exec_script(home / "Applications" / rel, "echo \"$0 $*\"");
  }
};

TEST(Serve, HandsOverToTheAppsOwnServer) {
  Mac m;
  fs::create_directories(m.home / "Applications");
  m.program("Portlark.app/Contents/Resources/portlark");
  auto alt = m.serve({"portlark", "mcp", "--json"});
  EXPECT_EQ(alt.status, 0) << alt.err;
  EXPECT_EQ(alt.out, (m.home / "Applications/Portlark.app/Contents/Resources/portlark").string() + " mcp --json\n");
  m.program("Portlark.app/Contents/MacOS/portlark");
  EXPECT_EQ(m.serve({"portlark", "mcp", "--json"}).out,
            (m.home / "Applications/Portlark.app/Contents/MacOS/portlark").string() + " mcp --json\n");
  m.program("Ramplark.app/Contents/Resources/engine/node");
  const fs::path engine = m.home / "Applications/Ramplark.app/Contents/Resources/engine";
  EXPECT_EQ(m.serve({"ramplark", "mcp"}).out,
            (engine / "node").string() + " " + (engine / "bin/ramplark.mjs").string() + " mcp\n");
  // A program that cannot be started.
  testkit::write_file(m.home / "Applications/Showlark.app/Contents/MacOS/Showlark", "not a program");
  auto bad = m.serve({"showlark", "mcp"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Cannot start Showlark: Permission denied\n");
  auto unknown = m.serve({"nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "unknown app\n");
  EXPECT_EQ(unknown.out, "");
}

// Off a Mac Portlark is its program: beside the connector first, then the one
// PORTLARK_CLI names; never the plug-in's own launcher, which would start
// serve again.
TEST(Serve, OffAMacPortlarkIsItsProgram) {
  Mac m;
  fs::create_directories(m.home / "Applications");
  testkit::write_exec_script(m.home / "cli/portlark", "echo \"cli $*\"");
  const fs::path launcher = m.home / ".local/share/tovik-build/plugin/plugins/build/bin/portlark";
  testkit::write_exec_script(launcher, "echo \"launcher $*\"");
  EXPECT_EQ(m.serve({"portlark", "mcp"}, "", {{"PORTLARK_CLI", (m.home / "cli/portlark").string()}}).out, "cli mcp\n");
  testkit::write_exec_script(m.home / "portlark", "echo \"beside $*\"");
  EXPECT_EQ(m.serve({"portlark", "mcp"}, "", {{"PORTLARK_CLI", (m.home / "cli/portlark").string()}}).out, "beside mcp\n");
  fs::remove(m.home / "portlark");
  auto looped = m.serve({"portlark", "mcp"}, "{\"id\":1,\"method\":\"ping\"}\n", {{"PORTLARK_CLI", launcher.string()}});
  EXPECT_EQ(looped.status, 0) << looped.err;
  EXPECT_EQ(looped.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(Serve, FallbackServerAnswersLineByLine) {
  Mac m;
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/list\"}\n"
      "\n"
      "plain text\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"resources/list\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":{\"b\":1,\"a\":2},\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2024-11-05\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"initialize\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":[1],\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"x\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":5}\n"
      "[1,2]\n"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}";
  auto r = m.serve({"portlark", "mcp"}, input);
  const std::string message =
      "Portlark is not installed on this computer. Install Portlark from https://toviklabs.example/apps, then start a new "
      "session.";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, message + "\n");
  const std::string init = "{\"capabilities\":{\"tools\":{}},\"instructions\":\"" + message +
                           "\",\"protocolVersion\":";
  const std::vector<std::string> want{
      "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{\"tools\":[{\"description\":\"" + message +
          "\",\"inputSchema\":{\"type\":\"object\"},\"name\":\"install_portlark\"}]}}",
      R"({"error":{"code":-32601,"message":"Method not found"},"id":"x","jsonrpc":"2.0"})",
      "{\"id\":{\"a\":2,\"b\":1},\"jsonrpc\":\"2.0\",\"result\":" + init +
          "\"2024-11-05\",\"serverInfo\":{\"name\":\"portlark\",\"version\":\"0.1.5\"}}}",
      "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":" + init +
          "\"2025-06-18\",\"serverInfo\":{\"name\":\"portlark\",\"version\":\"0.1.5\"}}}",
      R"({"id":[1],"jsonrpc":"2.0","result":{}})",
      "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"" + message +
          "\",\"type\":\"text\"}],\"isError\":true}}",
      R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})",
      R"({"id":4,"jsonrpc":"2.0","result":{}})",
  };
  EXPECT_EQ(testkit::lines(r.out), want);
  // A line that is not UTF-8 ends the server with the reason.
  auto bad = m.serve({"portlark", "mcp"}, "{\"id\":1,\"method\":\"ping\"}\n\xff\xfe\n{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(testkit::lines(bad.err).back(), "stream did not contain valid UTF-8");
}

TEST(Serve, AnAppOnlyInTheTrashIsToBeMoved) {
  Mac m;
  fs::create_directories(m.home / "Applications");
  fs::create_directories(m.home / ".Trash/Showlark.app");
  testkit::write_exec_script(m.home / "mdfind", "echo '" + (m.home / ".Trash/Showlark.app").string() + "'");
  auto r = m.serve({"showlark", "mcp"}, "{\"id\":1,\"method\":\"tools/call\"}\n",
                   {{"TOVIK_MDFIND", (m.home / "mdfind").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Move Showlark to Applications, then start a new session.\n");
  EXPECT_NE(r.out.find("Move Showlark to Applications"), std::string::npos);
}

// A real MCP client: the SDK of tests/mcp-client, installed there with npm ci
// when missing; without a registry to install from, the test is skipped.
TEST(Serve, RealMcpClientSeesTheInstallTool) {
  const fs::path folder = fs::path(testkit::programs::source_dir) / "tests/mcp-client";
  if (!fs::exists(folder / "node_modules/@modelcontextprotocol/sdk/package.json")) {
    auto ci = testkit::run_program("/usr/bin/env", {"timeout", "300", "npm", "ci", "--no-audit", "--no-fund",
                                                    "--ignore-scripts"},
                                   {}, std::nullopt, folder);
    if (ci.status != 0) GTEST_SKIP() << "npm could not install the MCP client: " << ci.err;
  }
  Mac m;
  auto env = m.env();
  auto r = testkit::run_program("/usr/bin/env", {"node", (folder / "tovik-serve.mjs").string(), testkit::programs::connect,
                                                 "showlark"},
                                env);
  ASSERT_EQ(r.status, 0) << r.err;
  auto seen = pl::json::parse_value(r.out);
  ASSERT_TRUE(seen) << r.out;
  const std::string message =
      "Showlark is not installed on this computer. Install Showlark from https://toviklabs.example/apps, then start a new "
      "session.";
  EXPECT_EQ(pl::json::to_compact(*seen->find("server")), R"({"name":"showlark","version":"0.1.5"})");
  EXPECT_EQ(*seen->find("instructions")->as_string(), message);
  EXPECT_EQ(pl::json::to_compact(*seen->find("tools")), R"(["install_showlark"])");
  EXPECT_EQ(seen->find("isError")->as_bool(), true);
  EXPECT_EQ(*seen->find("text")->as_string(), message);
}

}  // namespace
