// pl-probe agents as a child: the connector found on the merged PATH or beside
// the running program, exit statuses and the standard streams.
#include <gtest/gtest.h>

#include "fake_connector.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using eco_test::answer_rule;

struct Probe {
  testkit::TempDir t;
  testkit::FakeTools tools{t / "home"};
  testkit::Env env() const {
    auto e = tools.env();
    e["PORTLARK_CONNECT"] = "tovik-connect";  // a bare name: looked up on the merged PATH
    return e;
  }
  testkit::RunResult run(std::vector<std::string> args, testkit::Env e = {}) {
    if (e.empty()) e = env();
    return testkit::run_program(testkit::programs::probe, args, e, std::nullopt, t.path());
  }
};

TEST(AgentsProbe, StatusesFromTheConnectorOnThePath) {
  Probe p;
  if (auto why = p.tools.shadowed()) GTEST_SKIP() << *why;
  p.tools.fake("tovik-connect",
               answer_rule(R"({"agents":[{"id":"b","name":"B"},{"id":"a","name":"A","installed":true,)"
                           R"("connected":true,"files":["/x"]}],"wrongPlace":true})"));
  const fs::path h = p.t / "agent-home";
  auto r = p.run({"agents", "statuses", "--home", h.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"agents":[{"id":"a","name":"A","state":"connected","installed":true,"way":"","note":null,)"
            R"("restart":false,"files":["/x"],"hand_entries":[],"sign_in":null,"last_used":null,"launch":null},)"
            R"({"id":"b","name":"B","state":"off","installed":false,"way":"","note":null,"restart":false,)"
            R"("files":[],"hand_entries":[],"sign_in":null,"last_used":null,"launch":null}],)"
            R"("wrong_place":true,"message":null})"
            "\n");
  auto calls = p.tools.calls("tovik-connect");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"status"});
  EXPECT_EQ(calls[0].env.at("HOME"), h.string());
}

TEST(AgentsProbe, ConnectAndDisconnectWordsAndFailures) {
  Probe p;
  if (auto why = p.tools.shadowed()) GTEST_SKIP() << *why;
  p.tools.fake("tovik-connect", answer_rule(R"({"results":[{"id":"zed","result":"done"}]})"));
  auto r = p.run({"agents", "connect", "--replace"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"results":[{"id":"zed","name":"","result":"done","message":null,"kept":[],"files":[]}],)"
                   R"("wrongPlace":false,"message":null})"
                   "\n");
  r = p.run({"agents", "disconnect", "--agent", "zed"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto calls = p.tools.calls("tovik-connect");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"connect", "--replace"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"disconnect", "--agent", "zed"}));

  struct Case {
    std::string verb, out, err;
    int exit;
    std::string said;
  };
  const Case cases[] = {
      {"connect", "", "  Cursor is not installed.\n", 1, "Cursor is not installed.\n"},
      {"connect", "", "    ", 1, "The part that connects agents could not do it.\n"},
      {"statuses", R"({"agents":null})", "", 0,
       "The part that connects agents answered something unreadable: invalid type: null, expected a sequence at "
       "line 1 column 14\n"},
  };
  for (const auto& c : cases) {
    p.tools.fake("tovik-connect", answer_rule(c.out, c.err, c.exit));
    r = p.run({"agents", c.verb, "--agent", "cursor"});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.said);
  }
  // A connect answer names no "agents": the key is ignored like any other.
  r = p.run({"agents", "connect"});
  EXPECT_EQ(r.out, R"({"results":[],"wrongPlace":false,"message":null})" "\n");
  // The detect list is built the same way as the statuses.
  p.tools.fake("tovik-connect", answer_rule(R"({"agents":[],"message":"hi","models":[]})"));
  r = p.run({"agents", "detect"});
  EXPECT_EQ(r.out, R"({"agents":[],"wrong_place":false,"message":"hi"})" "\n");
  EXPECT_EQ(p.tools.calls("tovik-connect").back().argv, std::vector<std::string>{"detect"});
}

TEST(AgentsProbe, AMissingNamedConnectorFailsWhenCalled) {
  Probe p;
  auto e = p.env();
  e["PORTLARK_CONNECT"] = "no-such-connector";
  auto r = p.run({"agents", "locate"}, e);
  EXPECT_EQ(r.out, "no-such-connector\n");
  r = p.run({"agents", "statuses"}, e);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no-such-connector is not installed (or not on PATH)\n");
}

// A copy of pl-probe reached through a link finds the connector beside the
// copy, not beside the link.
TEST(AgentsProbe, LocateResolvesLinksToTheRunningProgram) {
  Probe p;
  fs::create_directories(p.t / "real");
  fs::create_directories(p.t / "linked");
  std::error_code ec;
  fs::create_hard_link(testkit::programs::probe, p.t / "real/pl-probe", ec);
  if (ec) fs::copy_file(testkit::programs::probe, p.t / "real/pl-probe");
  fs::create_symlink(p.t / "real/pl-probe", p.t / "linked/pl-probe");
  testkit::write_file(p.t / "linked/tovik-connect", "beside the link");
  auto e = p.env();
  e.erase("PORTLARK_CONNECT");
  e["-PORTLARK_CONNECT"] = "";
  const std::string linked = (p.t / "linked/pl-probe").string();

  auto r = testkit::run_program(linked, {"agents", "locate"}, e);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "The part that connects agents (tovik-connect) is missing from this copy of Portlark. Install Portlark "
            "again.\n");

  fs::create_directories(p.t / "real/tovik-connect");  // a folder is no program
  r = testkit::run_program(linked, {"agents", "locate"}, e);
  EXPECT_EQ(r.status, 1);
  fs::remove(p.t / "real/tovik-connect");

  testkit::write_exec_script(p.t / "real/tovik-connect", "exit 0");
  e["PORTLARK_CONNECT"] = "";  // set but empty counts as not set
  r = testkit::run_program(linked, {"agents", "locate"}, e);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fs::canonical(p.t / "real").string() + "/tovik-connect\n");
}

// What the front ends read: the answer on standard output, a sentence on
// standard error with exit status 1.
TEST(AgentsProbe, ExecAndSaidStreams) {
  Probe p;
  auto r = p.run({"agents", "exec", "--cwd", "/", "--", "sh", "-c", "printf \"a\\nb\"; exit 3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"stdout":"a\nb\n","stderr":"","code":3})" "\n");
  r = p.run({"agents", "exec", "--cwd", "/nonexistent", "--", "sh", "-c", "true"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "folder not found: /nonexistent\n");
  r = p.run({"agents", "said", R"({"id":"a","result":"failed"})"});
  EXPECT_EQ(r.out, "Could not connect.\n");
  r = p.run({"agents", "said", R"({"id":"a"})"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "missing field `result` at line 1 column 10\n");
}

TEST(AgentsProbe, IdentityVerbs) {
  Probe p;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"ref", "claude-code"}, R"({"client":"claude-code","name":"Claude Code","id":"claude_code"})"},
      {{"ref", "Visual Studio Code"}, R"({"client":"Visual Studio Code","name":"VS Code","id":"vscode"})"},
      {{"ref", "factory-droid"}, R"({"client":"factory-droid","name":"Factory Droid","id":"droid"})"},
      {{"ref", "my-tool", "  My Tool  "}, R"({"client":"my-tool","name":"My Tool","id":null})"},
      {{"ref", "my-tool", "   "}, R"({"client":"my-tool","name":"my-tool","id":null})"},
      {{"ref", "   "}, R"({"client":"   ","name":"An agent","id":null})"},
      {{"match", "Cursor vscode"}, "cursor"},
      {{"match", "my-tool"}, "none"},
      {{"resolve", "Claude", R"([{"id":"claude_code","name":"Claude Code"}])"}, "claude_code"},
      {{"resolve", "Zed", R"([{"id":"claude_code","name":"Claude Code"}])"}, "none"},
      {{"table-id", "LM Studio"}, "lm_studio"},
      {{"table-id", "claude"}, "claude_code"},
      {{"saved-edit", "/a b/c"}, "You had changed this agent's plugin file. Your version is saved here: /a b/c"},
      {{"size-text", "999"}, "999 bytes"},
      {{"size-text", "1000"}, "1 KB"},
      {{"size-text", "999999"}, "1000 KB"},
      {{"size-text", "1499999"}, "1 MB"},
      {{"size-text", "2500000000"}, "2.5 GB"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"agents"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = p.run(args);
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out + "\n") << c.args[0];
  }
  auto e = p.env();
  e["PORTLARK_AGENT_HOME"] = "";
  e["HOME"] = "/somewhere";
  EXPECT_EQ(p.run({"agents", "home"}, e).out, "/somewhere\n");
  e["PORTLARK_AGENT_HOME"] = "/agents";
  EXPECT_EQ(p.run({"agents", "home"}, e).out, "/agents\n");
  EXPECT_EQ(p.run({"agents", "size-text", "12x"}).status, 2);
}

TEST(AgentsProbe, RecordUsageWritesUnderTheStore) {
  Probe p;
  auto e = p.env();
  e["PORTLARK_HOME"] = (p.t / "store").string();
  auto r = p.run({"agents", "record-usage", "my tool/1.0", "2024-05-01T10:00:00Z"}, e);
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path file = p.t / "store/agents/client-my-tool-1.0.json";
  EXPECT_EQ(r.out, file.string() + "\n");
  EXPECT_EQ(testkit::read_file(file),
            "{\n  \"agent\": {\n    \"client\": \"my tool/1.0\",\n    \"name\": \"my tool/1.0\",\n"
            "    \"id\": null\n  },\n  \"last\": \"2024-05-01T10:00:00Z\"\n}");
  r = p.run({"agents", "record-usage", "codex-cli", "2024-05-02T00:00:00Z", "--title", "Codex"}, e);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (p.t / "store/agents/codex.json").string() + "\n");
  testkit::write_file(p.t / "other/agents", "");
  e["PORTLARK_HOME"] = (p.t / "other").string();
  r = p.run({"agents", "record-usage", "zed", "2024-05-02T00:00:00Z"}, e);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
}

TEST(AgentsProbe, LaunchVerbs) {
  Probe p;
  auto r = p.run({"agents", "launch-info", "amp"});
  EXPECT_EQ(r.out, R"({"kind":"terminal","default_prompt":"You can use Portlark (MCP server portlark) to build, )"
                   R"(package and prepare releases of this project. Start by asking Portlark for its readiness.",)"
                   R"("model":null,"efforts":[],"modes":[]})" "\n");
  r = p.run({"agents", "launch-info", "Cursor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Portlark cannot start Cursor for you.\n");
  r = p.run({"agents", "option-words", "codex", "--effort", "high"});
  EXPECT_EQ(r.out, R"(["-c","model_reasoning_effort=\"high\""])" "\n");
  r = p.run({"agents", "option-words", "codex", "--mode", "plan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Codex has no plan first mode here.\n");
  EXPECT_EQ(p.run({"agents", "model-ok", "--x"}).out, "false\n");
  EXPECT_EQ(p.run({"agents", "clean-prompt", "-x"}).out, "Task: -x\n");

  const fs::path bin = p.t / "agents-bin";
  testkit::write_exec_script(bin / "claude", "exit 0");
  r = p.run({"agents", "preview", "claude_code", "--model", "opus", "--prompt", "go", "--path", bin.string()});
  EXPECT_EQ(r.out, "'" + (bin / "claude").string() + "' '--model' 'opus' 'go'\n");
  r = p.run({"agents", "script", "claude_code", "/w", "--path", bin.string(), "--prompt", "go"});
  EXPECT_EQ(r.out, "#!/bin/sh\nrm -f -- \"$0\"\nPATH='" + bin.string() + "':\"$PATH\"\nexport PATH\ncd '/w' || exit 1\n" +
                       "exec '" + (bin / "claude").string() + "' 'go'\n");

  testkit::write_exec_script(p.t / "opener", "echo one >&2; echo two >&2; exit 1");
  fs::create_directories(p.t / "product");
  r = p.run({"agents", "open", "claude_code", (p.t / "product").string(), "--opener", (p.t / "opener").string(),
             "--path", bin.string(), "--root", (p.t / "store").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "open failed: two\n");
  EXPECT_TRUE(fs::is_empty(p.t / "store/tmp/open-in-agent"));

  // The second ask in the same process answers from memory: the program is
  // gone by then.
  testkit::write_exec_script(bin / "opencode", "echo m/one; rm -f \"$0\"");
  r = testkit::run_program(testkit::programs::probe,
                           {"agents", "models", "opencode", "--again", "--path", bin.string(), "--home", p.t.str()},
                           p.env(), std::string("\n"));
  EXPECT_EQ(r.out, "[\"m/one\"]\n[\"m/one\"]\n");
  EXPECT_FALSE(fs::exists(bin / "opencode"));
}

}  // namespace
