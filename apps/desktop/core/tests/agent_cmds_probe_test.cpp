// The coding-agent commands through the one-call verb: the connector faked by
// pl-fake, the agents and the terminal faked in a temporary home, a product
// in a temporary store.
#include <gtest/gtest.h>

#include "pl/model/host.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "driver.hpp"
#include "pl/desktop/cmd_agents.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultPrompt =
    "You can use Portlark (MCP server portlark) to build, package and prepare releases of this project. Start by "
    "asking Portlark for its readiness.";

std::string connector_rule(std::string_view out, int exit, int sleep_ms = 0) {
  auto rule = pl::json::Value::object({{"stdout", pl::json::Value(out)}, {"exit", exit}});
  if (sleep_ms > 0) rule["sleep_ms"] = sleep_ms;
  return pl::json::to_compact(pl::json::Value::object({{"rules", pl::json::Value::array({rule})}}));
}

struct Home {
  testkit::TempDir dir;
  testkit::FakeTools tools{dir / "home"};
  testkit::FakeBin programs{dir / "home"};  // the agents' and the desktop's programs
  fs::path store() const { return dir / "store"; }
  fs::path product = dir / "my app";

  Home() {
    tools.fake("tovik-connect");
    fs::create_directories(product);
    auto opened = pl::store::Store::open(store());
    pl::model::Product p;
    p.id = "app";
    p.name = "App";
    p.root = product;
    p.added = "2026-01-01T00:00:00Z";
    EXPECT_TRUE(opened && opened->save_product(p));
  }
  void connector(std::string_view out, int exit = 0) { tools.fake("tovik-connect", connector_rule(out, exit)); }
  testkit::RunResult call(const std::string& cmd, const std::string& args, testkit::Env more = {}) const {
    auto env = tools.store_env(store());
    env["PORTLARK_CONNECT"] = (tools.bin_dir() / "tovik-connect").string();
    for (auto& [k, v] : more) env[k] = v;
    return desktoptest::run_driver({"call", cmd, args}, env);
  }
  std::vector<std::vector<std::string>> words() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : tools.calls("tovik-connect")) out.push_back(c.argv);
    return out;
  }
};

TEST(AgentCommands, TheConnectorsListInstalledFirstWithLastUseAndLaunch) {
  Home h;
  h.connector(R"({"agents":[
    {"id":"cursor","name":"Cursor","installed":false,"way":"mcp","connected":true},
    {"id":"claude_code","name":"Claude Code","installed":true,"way":"plugin","connected":true,"files":["/a"]},
    {"id":"lm_studio","name":"LM Studio","installed":false,"way":"mcp"},
    {"id":"zed","name":"Zed","installed":true,"way":"mcp","handEntries":[{"k":1}]}],
    "wrongPlace":false,"servers":[]})");
  const std::string claude =
      R"({"id":"claude_code","name":"Claude Code","state":"connected","installed":true,"way":"plugin","note":null,)"
      R"("restart":false,"files":["/a"],"hand_entries":[],"sign_in":null,"last_used":null,"launch":"terminal"})";
  const std::string zed =
      R"({"id":"zed","name":"Zed","state":"off","installed":true,"way":"mcp","note":null,"restart":false,)"
      R"("files":[],"hand_entries":[{"k":1}],"sign_in":null,"last_used":null,"launch":"app"})";
  const std::string cursor =
      R"({"id":"cursor","name":"Cursor","state":"off","installed":false,"way":"mcp","note":null,"restart":false,)"
      R"("files":[],"hand_entries":[],"sign_in":null,"last_used":null,"launch":"app"})";
  const std::string lm =
      R"({"id":"lm_studio","name":"LM Studio","state":"off","installed":false,"way":"mcp","note":null,)"
      R"("restart":false,"files":[],"hand_entries":[],"sign_in":null,"last_used":null,"launch":null})";
  for (const char* cmd : {"agent_detect", "agent_statuses"}) {
    auto r = h.call(cmd, "{}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format(R"({{"agents":[{},{},{},{}],"wrong_place":false,"message":null}})", claude, zed,
                                 cursor, lm) + "\n");
  }
  EXPECT_EQ(h.words(), (std::vector<std::vector<std::string>>{{"detect"}, {"status"}}));
}

TEST(AgentCommands, ConnectAndDisconnectSendTheirWordsAndPassTheAnswerOn) {
  Home h;
  const std::string done =
      R"({"results":[{"id":"cursor","name":"Cursor","result":"failed","message":"No.","kept":[],"files":[]}],)"
      R"("wrongPlace":true,"message":"Move it."})";
  h.connector(done);
  struct Case {
    std::string cmd, args;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"agent_connect", R"({"replace":false})", {"connect"}},
      {"agent_connect", R"({"agent":null,"replace":false})", {"connect"}},
      {"agent_connect", R"({"agent":"cursor","replace":true})", {"connect", "--agent", "cursor", "--replace"}},
      {"agent_disconnect", R"({"agent":" zed"})", {"disconnect", "--agent", " zed"}},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, done + "\n");
    EXPECT_EQ(h.words().back(), c.words);
  }
  auto missing = h.call("agent_connect", "{}");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "invalid args `replace` for command `agent_connect`: command agent_connect missing required key replace\n");
  EXPECT_EQ(h.words().size(), 4u);
}

TEST(AgentCommands, ConnectorFailuresAreOneSentence) {
  Home h;
  struct Case {
    std::string out;
    int exit;
    std::string err;
  };
  const Case cases[] = {
      {"", 1, "The part that connects agents could not do it."},
      {"not json", 0, "The part that connects agents answered something unreadable: "},
  };
  for (const auto& c : cases) {
    h.connector(c.out, c.exit);
    for (const char* cmd : {"agent_statuses", "agent_detect"}) {
      auto r = h.call(cmd, "{}");
      EXPECT_EQ(r.status, 1) << cmd;
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    }
  }
  // No library is needed: a store that cannot open changes nothing.
  testkit::write_file(h.dir / "file", "x");
  h.connector("", 1);
  auto r = h.call("agent_statuses", "{}", {{"PORTLARK_HOME", (h.dir / "file").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The part that connects agents could not do it.\n");
}

TEST(AgentCommands, AConnectorPastItsLimitIsStopped) {
  Home h;
  h.tools.fake("tovik-connect", connector_rule("{}", 0, 60'000));
  ::setenv("PL_FAKE_DIR", h.tools.dir().c_str(), 1);
  pl::agents::AgentEnv env(h.tools.home(), "/usr/bin:/bin", std::nullopt, std::nullopt);
  env.connector_path = h.tools.bin_dir() / "tovik-connect";
  auto a = pl::desktop::cmd_agents::agent_list(env, "status", std::chrono::milliseconds(300));
  EXPECT_FALSE(a.ok);
  ASSERT_TRUE(a.value.as_string());
  EXPECT_EQ(*a.value.as_string(), "The part that connects agents took too long to answer.");
}

TEST(AgentCommands, LaunchRefusalsAnswerTheirSentence) {
  Home h;
  struct Case {
    std::string cmd, args, err;
  };
  const std::string gone = (h.dir / "gone").string();
  const Case cases[] = {
      {"agent_launch_info", R"({"agent":"nope"})", "Portlark does not know the agent nope."},
      {"launch_preview", R"({"agent":"cursor","productId":"app"})", "Cursor opens as an app: there is no command line."},
      {"launch_preview", R"({"agent":"claude_code","productId":"app","options":{"model":" opus"}})",
       "That model name has characters Portlark will not pass to Claude Code. Use letters, digits and . _ : / @ # + - "
       "only, starting with a letter or digit."},
      {"launch_preview", R"({"agent":"claude_code","productId":"app","options":{"model":"-x"}})",
       "That model name has characters Portlark will not pass to Claude Code. Use letters, digits and . _ : / @ # + - "
       "only, starting with a letter or digit."},
      {"launch_preview", R"({"agent":"claude_code","productId":"app","options":{"effort":"High"}})",
       "Claude Code has no effort level of that name."},
      {"launch_preview", R"({"agent":"gemini","productId":"app","options":{"effort":"high"}})",
       "Gemini CLI has no effort choice here."},
      {"launch_preview", R"({"agent":"codex","productId":"app","options":{"mode":"plan"}})",
       "Codex has no plan first mode here."},
      {"launch_preview", R"({"agent":"claude_code","productId":"app","prompt":"a\u0000b"})",
       "A value has a null character."},
      {"launch_preview", R"({"agent":"claude_code","productId":"nope"})", ""},
      {"agent_open", R"({"agent":"claude_code","productId":"app","prompt":"a\u0000b"})",
       "A value has a null character."},
      {"agent_open", R"({"agent":"nope","productId":"app"})", "Portlark does not know the agent nope."},
  };
  h.programs.add("claude");
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    if (!c.err.empty()) EXPECT_EQ(r.err, c.err + "\n") << c.args;
  }
  // Nothing was written or started.
  EXPECT_FALSE(fs::exists(h.store() / "tmp/open-in-agent") && !fs::is_empty(h.store() / "tmp/open-in-agent"));

  // A product whose folder is gone: no opening, but the preview still answers.
  fs::remove(h.product);
  auto opened = h.call("agent_open", R"({"agent":"claude_code","productId":"app"})");
  EXPECT_EQ(opened.status, 1);
  EXPECT_EQ(opened.err, fmt::format("The folder {} is not there.\n", h.product.string()));
  auto line = h.call("launch_preview", R"({"agent":"amp","productId":"app","prompt":"hi"})");
  ASSERT_EQ(line.status, 0) << line.err;
  EXPECT_EQ(line.out, R"("printf '%s\\n' 'hi' | 'amp'")" "\n");
}

TEST(AgentCommands, PreviewAndInfoWithoutAPrompt) {
  Home h;
  h.programs.add("claude");
  auto line = h.call("launch_preview", R"({"agent":"claude_code","productId":"app","prompt":null,"options":null})");
  ASSERT_EQ(line.status, 0) << line.err;
  auto text = pl::json::parse_value(line.out);
  ASSERT_TRUE(text && text->as_string());
  EXPECT_EQ(*text->as_string(),
            fmt::format("'{}' '{}'", (h.tools.bin_dir() / "claude").string(), kDefaultPrompt));
  auto info = h.call("agent_launch_info", R"({"agent":"amp"})");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, fmt::format(R"({{"kind":"terminal","default_prompt":"{}","model":null,"efforts":[],"modes":[]}})",
                                  kDefaultPrompt) + "\n");
  auto models = h.call("agent_models", R"({"agent":"codex"})");
  EXPECT_EQ(models.out, R"(["gpt-6.2-sol","gpt-6.1-sol"])" "\n");
  EXPECT_EQ(h.call("agent_models", R"({"agent":"nope"})").out, "[]\n");
}

TEST(AgentCommands, OpensATerminalAgentThroughTheTerminalProgram) {
  Home h;
  h.programs.add("claude");
  h.programs.add("x-terminal-emulator");
  auto r = h.call("agent_open", R"({"agent":"claude_code","productId":"app","prompt":"-go","options":{"model":"opus"}})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"kind":"terminal","message":"Started Claude Code in )" + std::string(pl::model::terminal_app()) +
                       R"(."})" "\n");
  ASSERT_TRUE(testkit::wait_until([&] { return !h.programs.calls("x-terminal-emulator").empty(); }));
  const auto calls = h.programs.calls("x-terminal-emulator");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 2u);
  EXPECT_EQ(calls[0][0], "-e");
  const fs::path script(calls[0][1]);
  EXPECT_EQ(script.parent_path(), h.store() / "tmp/open-in-agent");
  const auto lines = testkit::lines(testkit::read_file(script));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], fmt::format("cd '{}' || exit 1", fs::canonical(h.product).string()));
  EXPECT_EQ(lines[5], fmt::format("exec '{}' '--model' 'opus' 'Task: -go'", (h.tools.bin_dir() / "claude").string()));

  // An editor opens on the folder with its own command.
  h.programs.add("code");
  auto app = h.call("agent_open", R"({"agent":"vscode","productId":"app"})");
  ASSERT_EQ(app.status, 0) << app.err;
  EXPECT_EQ(app.out, R"({"kind":"app","message":"Opened the folder in VS Code."})" "\n");
  ASSERT_TRUE(testkit::wait_until([&] { return !h.programs.calls("code").empty(); }));
  EXPECT_EQ(h.programs.calls("code")[0], std::vector<std::string>{fs::canonical(h.product).string()});
}

}  // namespace
