// The road of a person on Linux: `portlark agents connect` with an agent
// found, then the agent starting the Portlark server its settings name, then
// `portlark uninstall` taking everything out again. The real programs of the
// build; the agent is a stand-in program on a fake login shell's PATH.
#include <gtest/gtest.h>

#include <set>

#include "pl/json/json.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;

struct Person {
  testkit::TempDir t;
  fs::path home = t / "home";
  fs::path data = t / "data";  // XDG_DATA_HOME
  fs::path state = data / "tovik-build";

  Person() {
    fs::create_directories(home);
    fs::create_directories(t / "bin");
    testkit::write_exec_script(t / "bin/cursor", "exit 0");
    testkit::write_exec_script(t / "shell", "printf '__TOVIK__%s__TOVIK____TOVIK____TOVIK__' '" + (t / "bin").string() + "'");
  }
  // Neither the connector's own PATH nor the login shell's holds Portlark.
  testkit::Env env() const {
    return {{"HOME", home.string()},           {"XDG_DATA_HOME", data.string()}, {"SHELL", (t / "shell").string()},
            {"PATH", "/usr/bin:/bin"},         {"PORTLARK_NO_SHELL_PATH", "1"}, {"PORTLARK_SECRETS", "memory"},
            {"-PORTLARK_HOME", ""},            {"-PORTLARK_CONNECT", ""},       {"-PORTLARK_AGENT_HOME", ""},
            {"-PORTLARK_CLI", ""},             {"-TOVIK_APPS", ""},              {"-CODEX_HOME", ""},
            {"-CLAUDE_CONFIG_DIR", ""}};
  }
};

TEST(PortlarkServer, AnAgentConnectedOnLinuxReachesPortlarksTools) {
  Person p;
  auto connected = testkit::run_portlark({"agents", "connect", "cursor"}, p.env());
  ASSERT_EQ(connected.status, 0) << connected.out << connected.err;
  EXPECT_TRUE(connected.out.starts_with("Cursor (Grok Build) connected\n")) << connected.out;
  EXPECT_TRUE(fs::is_directory(p.state / "plugin"));
  EXPECT_FALSE(fs::exists(p.home / "Library"));

  // The server the agent's settings name, started as the agent starts it.
  auto settings = json::parse_value(testkit::read_file(p.home / ".cursor/mcp.json"));
  ASSERT_TRUE(settings);
  const json::Value* entry = settings->at_path({"mcpServers", "portlark"});
  ASSERT_TRUE(entry && entry->find("command") && entry->find("args")) << json::to_compact(*settings);
  const std::string command(*entry->find("command")->as_string());
  EXPECT_EQ(command, (p.state / "plugin/plugins/build/bin/portlark").string());
  std::vector<std::string> args;
  for (const auto& a : *entry->find("args")->as_array()) args.emplace_back(*a.as_string());
  const std::string requests =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"cursor","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n";
  // The agent may start it without the XDG_DATA_HOME connect saw: the copy
  // still finds the Portlark connect recorded beside it, and never its own
  // launcher.
  testkit::Env bare = p.env();
  bare.erase("XDG_DATA_HOME");
  bare["-XDG_DATA_HOME"] = "";
  for (const testkit::Env& agent : {p.env(), bare}) {
    auto served = testkit::run_program(command, args, agent, requests);
    ASSERT_EQ(served.status, 0) << served.err;
    const auto lines = testkit::lines(served.out);
    ASSERT_EQ(lines.size(), 2u) << served.out;
    auto init = json::parse_value(lines[0]);
    ASSERT_TRUE(init) << lines[0];
    EXPECT_EQ(json::to_compact(*init->at_path({"result", "serverInfo", "name"})), R"("Portlark")") << lines[0];
    auto listed = json::parse_value(lines[1]);
    ASSERT_TRUE(listed && listed->at_path({"result", "tools"})) << lines[1];
    std::set<std::string> tools;
    for (const auto& tool : *listed->at_path({"result", "tools"})->as_array()) tools.emplace(*tool.find("name")->as_string());
    for (const char* name : {"add_product", "readiness", "build", "request_publish"})
      EXPECT_TRUE(tools.contains(name)) << name << " missing from " << lines[1];
    EXPECT_FALSE(tools.contains("install_portlark"));
  }

  // uninstall names the connector's folder and leaves nothing of it.
  auto listing = testkit::run_portlark({"uninstall", "--dry-run"}, p.env());
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("  Agents: disconnect Cursor (Grok Build)\n  Agent connector: delete its plug-in and state\n    " +
                             (p.state / "plugin").string() + "\n    " + (p.state / "connect.json").string() + "\n"),
            std::string::npos)
      << listing.out;
  auto removed = testkit::run_in_pty(testkit::programs::portlark, {"uninstall"}, p.env(),
                                     {{"Type yes to remove all of this: ", "yes\n"}});
  EXPECT_EQ(removed.status, 0) << removed.screen << removed.err;
  EXPECT_NE(removed.screen.find("Agents: disconnected Cursor (Grok Build); deleted the connector's plug-in and state"),
            std::string::npos)
      << removed.screen;
  EXPECT_FALSE(fs::exists(p.state));
  EXPECT_FALSE(fs::exists(p.home / ".cursor/mcp.json"));  // the connector made it, and took it away
}

}  // namespace
