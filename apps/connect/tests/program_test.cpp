// tovik-connect end to end: the command line's order of checks, its answers,
// its error lines and exit statuses, run against a temporary home.
#include <gtest/gtest.h>

#include "pl/base/crypto.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kUsage =
    "tovik-connect version|detect|status|connect|disconnect [--agent ID]... [--replace] [--json] | serve APP\n";
const std::string kNames =
    "claude_code, codex, codex_desktop, cursor, copilot, antigravity, opencode, claude_desktop, vscode, devin, grok, "
    "gemini, zed, amp, cline, kiro, goose, hermes, openclaw, pi, crush, warp, droid, qwen, kilo, auggie, junie, "
    "lm_studio, anythingllm";

struct Connector {
  testkit::TempDir home;
  testkit::RunResult run(const std::vector<std::string>& words, testkit::Env more = {}) const {
    testkit::Env env{{"HOME", home.str()}, {"SHELL", (home / "no-shell").string()}};
    for (auto& [k, v] : more) {
      if (k.starts_with('-')) env.erase(k.substr(1));
      env[k] = v;
    }
    return testkit::run_program(testkit::programs::connect, words, env);
  }
};

std::string source(const std::string& rel) { return testkit::read_file(fs::path(testkit::programs::source_dir) / rel); }

TEST(ConnectProgram, VersionAnswer) {
  Connector c;
  const std::string agents = source("shared/agents.json"), skill = source("shared/launch-skill.md");
  using pl::crypto::sha256_hex;
  const std::string want = "{\n  \"agentsHash\": \"" + sha256_hex(agents) + "\",\n  \"contentHash\": \"" +
                           sha256_hex(agents + skill) + "\",\n  \"noticesHash\": \"" +
                           sha256_hex(source("apps/connect/NOTICES.txt")) + "\",\n  \"pluginHash\": \"" +
                           sha256_hex(skill) + "\",\n  \"version\": \"0.1.5\"\n}\n";
  auto r = c.run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
  // The lone version needs no environment.
  EXPECT_EQ(c.run({"version"}, {{"-HOME", ""}}).out, want);
}

// Help asked for is an answer: the usage on standard output, status 0.
TEST(ConnectProgram, HelpIsAnAnswer) {
  Connector c;
  for (const char* word : {"--help", "-h", "help"}) {
    auto r = c.run({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, kUsage) << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

TEST(ConnectProgram, ErrorLines) {
  struct Case {
    std::vector<std::string> words;
    testkit::Env env;
    std::string err;
  };
  const std::string unknown_nope = "unknown agent \"nope\"; the names are: " + kNames + "\n";
  const std::vector<Case> cases{
      {{}, {}, kUsage},
      {{"version", "--json"}, {}, kUsage},
      {{"status", "status"}, {}, kUsage},
      {{"status", "connect"}, {}, kUsage},
      {{"connect", "--agent"}, {}, kUsage},
      {{"connect", "--agent=codex"}, {}, kUsage},
      {{"connect", "--force"}, {}, kUsage},
      {{"--help", "status"}, {}, kUsage},
      {{"serve"}, {}, kUsage},
      {{"Status"}, {}, kUsage},
      {{"connect", "--agent", "nope"}, {}, unknown_nope},
      {{"connect", "--agent", "codex", "--agent", "nope", "--agent"}, {}, unknown_nope},
      {{"frobnicate", "--agent", "nope"}, {}, unknown_nope},
      {{"connect", "--agent", "Codex"}, {}, "unknown agent \"Codex\"; the names are: " + kNames + "\n"},
      {{"connect", "--agent", "ollama"}, {}, "unknown agent \"ollama\"; the names are: " + kNames + "\n"},
      {{"status"}, {{"-HOME", ""}}, "HOME is not set\n"},
      {{}, {{"-HOME", ""}}, "HOME is not set\n"},
      {{"version", "--json"}, {{"-HOME", ""}}, "HOME is not set\n"},
      {{"connect", "--agent", "nope"}, {{"-HOME", ""}}, "HOME is not set\n"},
      {{"serve", "portlark"}, {{"-HOME", ""}}, "HOME is not set\n"},
      {{"serve", "nope", "--json"}, {}, "unknown app\n"},
  };
  Connector c;
  for (const auto& k : cases) {
    auto r = c.run(k.words, k.env);
    std::string line;
    for (const auto& w : k.words) line += w + " ";
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_EQ(r.err, k.err) << line;
  }
}

// An agent id with an escape sequence, the clipboard's OSC 52, a screen
// clear and a direction override is named in the error line escaped, on one
// line: nothing of it reaches the terminal raw.
TEST(ConnectProgram, AHostileAgentIdIsShownEscaped) {
  Connector c;
  const std::string id = "evil\x1b]52;c;ZXZpbA==\x07\x1b[2J\u202e\nx";
  for (const std::string word : {"connect", "disconnect", "status"}) {
    auto r = c.run({word, "--agent", id});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unknown agent \"evil\\e]52;c;ZXZpbA==\\a\\e[2J\\u202E\\nx\"; the names are: " + kNames + "\n");
  }
}

TEST(ConnectProgram, WrongPlaceAnswer) {
  Connector c;
  fs::create_directories(c.home / "apps");
  const testkit::Env place{{"TOVIK_APPS", (c.home / "apps").string()},
                           {"TOVIK_SELF", "/x/AppTranslocation/y/Portlark.app/Contents/MacOS/tovik-connect"}};
  for (const std::string word : {"connect", "disconnect"}) {
    auto r = c.run({word, "--agent", "codex", "--json"}, place);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"message\": \"Move Portlark to Applications, open it again, then " + word +
                         ".\",\n  \"results\": [],\n  \"wrongPlace\": true\n}\n");
    EXPECT_EQ(r.err, "");
  }
  // The agents are still checked first.
  EXPECT_EQ(c.run({"connect", "--agent", "nope"}, place).status, 1);
  // Nothing was written under the home folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(c.home.path()), fs::directory_iterator()), 1);
  // A place that lasts goes on to the command.
  auto r = c.run({"connect"}, {{"TOVIK_APPS", (c.home / "apps").string()}, {"TOVIK_SELF", (c.home / "apps/P.app/t").string()}});
  EXPECT_EQ(r.out, "{\n  \"results\": [],\n  \"wrongPlace\": false\n}\n");
}

// Started from a terminal, the login shell is asked without it: an interactive
// shell that finds the terminal held by another process group stops itself
// and the connector with it, so `portlark agents` waited out its limit.
TEST(ConnectProgram, TheLoginShellIsAskedWithoutTheTerminal) {
  Connector c;
  const fs::path seen = c.home / "seen";
  testkit::write_exec_script(c.home / "shell", "if (: </dev/tty) 2>/dev/null; then echo terminal; else echo none; fi > '" +
                                                   seen.string() + "'\n");
  auto r = testkit::run_in_pty(testkit::programs::connect, {"status"},
                               {{"HOME", c.home.str()}, {"SHELL", (c.home / "shell").string()}}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(seen), "none\n");
}

}  // namespace
