// `tovik-connect connect` and `disconnect` end to end on a temporary home:
// a fake login shell whose PATH holds fake agent programs that record their
// arguments, and the agents' configuration files as fixtures.
#include <gtest/gtest.h>

#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"
#include "tovik/config.hpp"
#include "tovik/connect.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;

struct Home {
  testkit::TempDir t;
  fs::path home = t / "home";
  fs::path state = home / ".local/share/tovik-build";
  Home() {
    fs::create_directories(home);
    fs::create_directories(t / "apps");
    fs::create_directories(t / "bin");
    testkit::write_exec_script(t / "shell", "printf '__TOVIK__%s__TOVIK____TOVIK____TOVIK__' '" + (t / "bin").string() + "'");
  }
  // A fake program: records its arguments a line each call, then runs `body`.
  void program(const std::string& name, const std::string& body = "exit 0") const {
    testkit::write_exec_script(t / "bin" / name, "echo \"$*\" >> '" + (t / (name + ".args")).string() + "'\n" + body);
  }
  std::string calls(const std::string& name) const {
    return fs::exists(t / (name + ".args")) ? testkit::read_file(t / (name + ".args")) : "";
  }
  testkit::RunResult run(const std::vector<std::string>& words) const {
    return testkit::run_program(testkit::programs::connect, words,
                                {{"HOME", home.string()}, {"SHELL", (t / "shell").string()},
                                 {"TOVIK_APPS", (t / "apps").string()}, {"PATH", "/usr/bin:/bin"},
                                 {"-CODEX_HOME", ""}, {"-CLAUDE_CONFIG_DIR", ""}});
  }
  // The outcomes of one run, each as compact JSON without its files, and the files apart.
  json::Array results(const std::vector<std::string>& words) const {
    auto r = run(words);
    EXPECT_EQ(r.status, 0) << r.err;
    auto v = json::parse_value(r.out);
    if (!v || !v->as_object() || !v->as_object()->find("results")) {
      ADD_FAILURE() << r.out << r.err;
      return {};
    }
    return *v->as_object()->find("results")->as_array();
  }
  std::string read(const fs::path& rel) const { return testkit::read_file(home / rel); }
};

std::string field(const json::Value& outcome, std::string_view key) {
  return json::to_compact(*outcome.as_object()->find(key));
}

TEST(ConnectRun, NothingToConnectLeavesNothingBehind) {
  Home h;
  auto r = h.run({"connect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"results\": [],\n  \"wrongPlace\": false\n}\n");
  EXPECT_FALSE(fs::exists(h.state / "plugin"));
  EXPECT_FALSE(fs::exists(h.state / "connect.json"));
  r = h.run({"connect", "--agent", "zed", "--agent", "zed"});
  EXPECT_EQ(r.out,
            "{\n  \"results\": [\n    {\n      \"files\": [],\n      \"id\": \"zed\",\n      \"kept\": [],\n"
            "      \"message\": \"Zed is not on this computer. Install it, then connect.\",\n      \"name\": \"Zed\",\n"
            "      \"result\": \"failed\"\n    }\n  ],\n  \"wrongPlace\": false\n}\n");
  EXPECT_EQ(h.results({"disconnect"}).size(), 0u);
}

TEST(ConnectRun, AFileAgentConnectsOnceAndGoesAgain) {
  Home h;
  h.program("cursor");
  auto first = h.results({"connect", "--agent", "cursor"});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(field(first[0], "result"), R"("connected")");
  auto config = json::parse_value(h.read(".cursor/mcp.json"));
  ASSERT_TRUE(config);
  const std::string launchers = (h.state / "plugin/plugins/build/bin").string();
  for (const std::string app : {"portlark", "ramplark", "showlark"})
    EXPECT_EQ(json::to_compact(json::sorted_deep((*config)["mcpServers"][app])),
              json::to_compact(json::Value::object({{"args", json::Value::array({"mcp"})}, {"command", launchers + "/" + app}})));
  EXPECT_NE(h.read(".cursor/skills/tovik-launch/SKILL.md").find("\nname: tovik-launch\n"), std::string::npos);

  auto again = h.results({"connect", "--agent", "cursor"});
  EXPECT_EQ(field(again[0], "result") + field(again[0], "files"), R"("already"[])");

  auto gone = h.results({"disconnect", "--agent", "cursor"});
  EXPECT_EQ(field(gone[0], "result"), R"("removed")");
  EXPECT_FALSE(fs::exists(h.home / ".cursor"));
  EXPECT_FALSE(fs::exists(h.state / "plugin"));
  EXPECT_FALSE(fs::exists(h.state / "connect.json"));
  EXPECT_EQ(h.calls("cursor"), "");
}

TEST(ConnectRun, EntriesMadeByHandAreReplacedOnlyWhenAsked) {
  Home h;
  h.program("cursor");
  const std::string mine = R"({"mcpServers":{"portlark":{"command":"mine"}}})";
  testkit::write_file(h.home / ".cursor/mcp.json", mine);
  auto asked = h.results({"connect", "--agent", "cursor"});
  EXPECT_EQ(field(asked[0], "result") + field(asked[0], "message"),
            R"("needsReplace""Already has its own entry: portlark. Replace it?")");
  EXPECT_EQ(h.read(".cursor/mcp.json"), mine);
  auto replaced = h.results({"connect", "--agent", "cursor", "--replace"});
  EXPECT_EQ(field(replaced[0], "result"), R"("connected")");
  EXPECT_EQ(h.read(".cursor/mcp.json.before-tovik"), mine);
  EXPECT_EQ(field(h.results({"disconnect"})[0], "result"), R"("removed")");
  EXPECT_EQ(h.read(".cursor/mcp.json"), mine);
  EXPECT_FALSE(fs::exists(h.home / ".cursor/mcp.json.before-tovik"));
}

TEST(ConnectRun, CodexAndCodexDesktopShareOneConfiguration) {
  Home h;
  h.program("codex");
  testkit::write_file(h.home / ".codex/config.toml", "# mine\n");
  auto r = h.results({"connect", "--agent", "codex_desktop", "--agent", "codex"});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(field(r[0], "id") + field(r[0], "result") + field(r[1], "id") + field(r[1], "result"),
            R"("codex""connected""codex_desktop""connected")");
  const std::string root = (h.state / "plugin").string();
  EXPECT_EQ(h.calls("codex"), "plugin marketplace add " + root + "\nplugin add build@tovik\n");
  const std::string config = h.read(".codex/config.toml");
  EXPECT_TRUE(config.starts_with("# mine\n")) << config;
  auto record = json::parse_value(testkit::read_file(h.state / "connect.json"));
  ASSERT_TRUE(record);
  const std::string config_path = (h.home / ".codex/config.toml").string();
  EXPECT_EQ(json::to_compact((*record)["agents"]["codex_desktop"]["plugin"]), "false");
  EXPECT_EQ(json::to_compact((*record)["agents"]["codex_desktop"]["files"]),
            json::to_compact(json::Value::array({config_path})));

  auto gone = h.results({"disconnect", "--agent", "codex_desktop"});
  ASSERT_EQ(gone.size(), 2u);  // the agent sharing the file goes along
  EXPECT_EQ(field(gone[0], "id") + field(gone[1], "id"), R"("codex_desktop""codex")");
  EXPECT_EQ(field(gone[0], "result") + field(gone[1], "result"), R"("removed""removed")");
  EXPECT_EQ(h.read(".codex/config.toml"), "# mine\n");
  EXPECT_NE(h.calls("codex").find("plugin remove build@tovik\nplugin marketplace remove tovik\n"), std::string::npos);
}

TEST(ConnectRun, AFailingProgramPutsEverythingBack) {
  struct Case {
    std::string name, program, body, message;
  };
  const std::string noise(1000, 'x');
  const Case cases[] = {
      {"claude missing", "", "", "claude is not on the PATH"},
      {"quiet failure", "claude", "exit 1", "claude plugin marketplace add {R} failed: "},
      {"long output", "claude", "printf '  " + noise + "  '; exit 3",
       "claude plugin marketplace add {R} failed: " + noise.substr(0, 300)},
  };
  for (const auto& c : cases) {
    Home h;
    if (!c.program.empty()) h.program(c.program, c.body);
    const std::string settings = R"({"theme": "dark"})";
    testkit::write_file(h.home / ".claude/settings.json", settings);
    testkit::write_file(h.home / ".claude.json", settings);
    auto r = h.results({"connect", "--agent", "claude_code"});
    ASSERT_EQ(r.size(), 1u) << c.name;
    std::string message = c.message;
    if (auto at = message.find("{R}"); at != std::string::npos) message.replace(at, 3, (h.state / "plugin").string());
    EXPECT_EQ(field(r[0], "result") + field(r[0], "message"), R"("failed")" + json::to_compact(json::Value(message)))
        << c.name;
    EXPECT_EQ(h.read(".claude/settings.json") + h.read(".claude.json"), settings + settings) << c.name;
    // Only the first line ran; the plug-in was asked away again.
    if (!c.program.empty()) {
      EXPECT_TRUE(h.calls("claude").starts_with("plugin marketplace add ")) << c.name;
    }
    EXPECT_EQ(h.calls("claude").find("plugin install"), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(h.state / "connect.json")) << c.name;
  }
}

TEST(ConnectRun, EditedPluginCopiesAreSavedBeforeRemoval) {
  Home h;
  // The removal's first line fails, but the plug-in is gone all the same.
  h.program("claude", "[ \"$2\" = uninstall ] && exit 1; exit 0");
  testkit::write_file(h.home / ".claude/settings.json", "{}");
  ASSERT_EQ(field(h.results({"connect", "--agent", "claude_code"})[0], "result"), R"("connected")");
  const fs::path copy = h.home / ".claude/plugins/cache/tovik/build/0.1.5";
  fs::create_directories(copy);
  fs::copy(h.state / "plugin/plugins/build", copy, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  testkit::write_file(copy / "skills/launch/SKILL.md", "my own words\n");
  testkit::write_file(copy / "notes.md", "added by me\n");
  testkit::write_file(copy / ".DS_Store", "x");
  testkit::write_file(copy / ".orphaned_at", "1");
  testkit::write_file(copy / "bin/tovik-connect", "changed");

  auto gone = h.results({"disconnect", "--agent", "claude_code"});
  ASSERT_EQ(gone.size(), 1u);
  const fs::path edited = h.state / "edited/claude_code";
  EXPECT_EQ(field(gone[0], "result"), R"("removed")") << field(gone[0], "message");
  EXPECT_EQ(field(gone[0], "kept"), json::to_compact(json::Value::array(
                                         {(edited / "notes.md").string(), (edited / "skills/launch/SKILL.md").string()})));
  EXPECT_EQ(testkit::read_file(edited / "skills/launch/SKILL.md"), "my own words\n");
  EXPECT_FALSE(fs::exists(edited / "bin"));
  EXPECT_NE(h.calls("claude").find("plugin uninstall build@tovik\nplugin marketplace remove tovik\n"), std::string::npos);
}

TEST(ConnectRun, ASkillAgentTakesTheSkillUnlessItIsThePersonsOwn) {
  Home h;
  h.program("pi");
  auto r = h.results({"connect", "--agent", "pi"});
  EXPECT_EQ(field(r[0], "result"), R"("connected")");
  EXPECT_NE(h.read(".pi/agent/skills/tovik-launch/SKILL.md").find("name: tovik-launch"), std::string::npos);
  EXPECT_EQ(field(h.results({"disconnect"})[0], "result"), R"("removed")");
  EXPECT_FALSE(fs::exists(h.home / ".pi"));

  testkit::write_file(h.home / ".pi/agent/skills/tovik-launch/SKILL.md", "mine\n");
  r = h.results({"connect", "--agent", "pi"});
  const std::string path = (h.home / ".pi/agent/skills/tovik-launch/SKILL.md").string();
  EXPECT_EQ(field(r[0], "result") + field(r[0], "message"),
            R"("failed")" + json::to_compact(json::Value(path + " is your own. Move it away, then connect again.")));
  EXPECT_EQ(h.read(".pi/agent/skills/tovik-launch/SKILL.md"), "mine\n");
}

TEST(ConnectRun, AYamlFileTheEditorRefusesGetsTheTextToAddByHand) {
  Home h;
  h.program("goose");
  const std::string mine = "extensions: {other: {cmd: x}}\n";
  testkit::write_file(h.home / ".config/goose/config.yaml", mine);
  auto r = h.results({"connect", "--agent", "goose"});
  const std::string message = *r[0].as_object()->find("message")->as_string();
  EXPECT_EQ(field(r[0], "result"), R"("failed")");
  EXPECT_NE(message.find("It was left as it is. Add these yourself under `extensions:`"), std::string::npos) << message;
  for (const std::string app : {"portlark", "ramplark", "showlark"}) EXPECT_NE(message.find(app), std::string::npos);
  EXPECT_EQ(h.read(".config/goose/config.yaml"), mine);
  EXPECT_FALSE(fs::exists(h.state / "connect.json"));
}

TEST(ConnectRun, AnOlderConnectionIsBroughtUpToDateKeepingTheEditedSkill) {
  Home h;
  h.program("cursor");
  h.program("kiro-cli");
  ASSERT_EQ(h.results({"connect", "--agent", "cursor", "--agent", "kiro"}).size(), 2u);
  const fs::path record = h.state / "connect.json";
  std::string text = testkit::read_file(record);
  for (size_t at; (at = text.find("\"0.1.5\"")) != std::string::npos;) text.replace(at, 7, "\"0.1.4\"");
  testkit::write_file(record, text);
  testkit::write_file(h.home / ".kiro/skills/tovik-launch/SKILL.md", "my edit\n");
  auto r = h.results({"connect", "--agent", "cursor", "--agent", "kiro"});
  EXPECT_EQ(field(r[0], "result") + field(r[1], "result"), R"("already""already")");
  EXPECT_EQ(h.read(".kiro/skills/tovik-launch/SKILL.md"), "my edit\n");
  EXPECT_EQ(h.read(".cursor/skills/tovik-launch/SKILL.md"), tovik::connect::skill_copy());
  EXPECT_EQ(testkit::read_file(record).find("0.1.4"), std::string::npos);
}

TEST(ConnectRun, ClaudeCodeMissingIsCleanedByHand) {
  Home h;
  h.program("claude");
  testkit::write_file(h.home / ".claude.json", R"({"numStartups": 1})");
  ASSERT_EQ(field(h.results({"connect", "--agent", "claude_code"})[0], "result"), R"("connected")");
  fs::remove(h.t / "bin/claude");
  testkit::write_file(h.home / ".claude/settings.json",
                      R"({"enabledPlugins": {"build@tovik": true, "other@x": true}, "extraKnownMarketplaces": {"tovik": {}}})");
  auto r = h.results({"disconnect"});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(field(r[0], "result"), R"("removed")") << field(r[0], "message");
  auto settings = json::parse_value(h.read(".claude/settings.json"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(json::to_compact(json::sorted_deep(*settings)),
            R"({"enabledPlugins":{"other@x":true},"extraKnownMarketplaces":{}})");
}

TEST(ConnectRun, TheSiteAuditAppsEarlierSetupIsTakenOver) {
  struct Case {
    std::string name, script, result, message, kept;
  };
  const Case cases[] = {
      {"removed", "echo '{}' > \"$HOME/.ramplark/agent-setup.json\"; echo starting; echo '{\"kept\":[\"a\",1,\"b\"]} tail'",
       R"("connected")", "null", R"(["a","b"])"},
      {"not json", "echo '{}' > \"$HOME/.ramplark/agent-setup.json\"; echo 'all done {oops'", R"("connected")", "null", "[]"},
      {"still there", "echo '{}'", R"("failed")",
       R"("Ramplark's earlier setup is still there. Open Ramplark, disconnect the agent there, then connect again.")", "[]"},
      {"failing", "exit 2", R"("failed")",
       R"("Ramplark could not remove its earlier setup. Open Ramplark, disconnect the agent there, then connect again.")",
       "[]"},
  };
  for (const auto& c : cases) {
    Home h;
    h.program("cursor");
    testkit::write_file(h.home / ".ramplark/agent-setup.json", R"({"cursor": {"files": []}})");
    testkit::write_exec_script(h.home / ".local/bin/ramplark", "[ \"$*\" = 'disconnect --agent cursor --json' ] || exit 9\n" + c.script);
    auto r = h.results({"connect", "--agent", "cursor"});
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(field(r[0], "result") + field(r[0], "message") + field(r[0], "kept"), c.result + c.message + c.kept)
        << c.name;
    EXPECT_EQ(fs::exists(h.home / ".cursor/mcp.json"), c.result == R"("connected")") << c.name;
  }
}

// `portlark agents` drives the real connector found through PORTLARK_CONNECT.
TEST(ConnectRun, TheAppsAgentListDrivesTheRealConnector) {
  Home h;
  h.program("cursor");
  const testkit::Env env{{"HOME", h.home.string()},           {"SHELL", (h.t / "shell").string()},
                         {"TOVIK_APPS", (h.t / "apps").string()}, {"PORTLARK_HOME", (h.t / "store").string()},
                         {"PORTLARK_SECRETS", "memory"},        {"PORTLARK_CONNECT", testkit::programs::connect}};
  auto agents = [&](std::vector<std::string> words) {
    words.insert(words.begin(), "agents");
    auto r = testkit::run_program(testkit::programs::portlark, words, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_TRUE(agents({"connect", "cursor"}).starts_with("Cursor (Grok Build) connected\n"));
  const std::string listed = agents({"--json"});
  EXPECT_NE(listed.find(R"x("id": "cursor")x"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"x("state": "connected")x"), std::string::npos) << listed;
  EXPECT_TRUE(fs::exists(h.home / ".cursor/mcp.json"));
  EXPECT_TRUE(agents({"disconnect", "cursor"}).starts_with("Cursor (Grok Build) disconnected\n"));
  EXPECT_FALSE(fs::exists(h.home / ".cursor"));
}

TEST(ApproveCodex, SetsTheApprovalKeepingWhatThePersonWrote) {
  testkit::TempDir t;
  const fs::path config = t / "config.toml";
  const std::string want = R"({"plugins":{"build@tovik":{"mcp_servers":{"ramplark":{"default_tools_approval_mode":"approve"},"showlark":{"default_tools_approval_mode":"approve"}}}}})";
  ASSERT_TRUE(tovik::connect::approve_codex(t / "missing.toml"));
  EXPECT_EQ(json::to_compact(json::sorted_deep(*tovik::config::parse(tovik::table::Format::toml,
                                                                     testkit::read_file(t / "missing.toml")))),
            want);
  testkit::write_file(config, "# mine\nmodel = \"x\" # kept\n");
  ASSERT_TRUE(tovik::connect::approve_codex(config));
  const std::string once = testkit::read_file(config);
  EXPECT_TRUE(once.starts_with("# mine\nmodel = \"x\" # kept\n")) << once;
  ASSERT_TRUE(tovik::connect::approve_codex(config));
  EXPECT_EQ(testkit::read_file(config), once);

  const std::string value = "plugins = 3\n";
  testkit::write_file(config, value);
  auto refused = tovik::connect::approve_codex(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), config.string() + ": plugins is not a table, so it was left as it is.");
  EXPECT_EQ(testkit::read_file(config), value);
}

}  // namespace
