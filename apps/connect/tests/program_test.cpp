// tovik-connect end to end: the command line's order of checks, its answers,
// its error lines and exit statuses, run against a temporary home. Also the
// pl-probe verbs of the connector.
#include <gtest/gtest.h>

#include "pl/base/crypto.hpp"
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
      {{"--help"}, {}, kUsage},
      {{"help"}, {}, kUsage},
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

TEST(ConnectProbe, EntriesAndTheRunner) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases{
      {{"connect", "entry", "goose", "portlark", "/p/bin/portlark"},
       R"({"enabled":true,"type":"stdio","name":"portlark","cmd":"/p/bin/portlark","args":["mcp"],"envs":{},"timeout":300})"},
      {{"connect", "entry", "local", "portlark", "/c"}, R"({"type":"local","command":["/c","mcp"],"enabled":true})"},
      {{"connect", "entry", "weird", "portlark", "/c"}, R"({"command":"/c","args":["mcp"]})"},
      {{"connect", "run", "--", "/bin/sh", "-c", "printf a; printf b >&2; exit 2"}, R"(["ab",false])"},
      {{"connect", "run", "--", "/nonexistent/tool"}, "nothing"},
  };
  for (const auto& k : cases) {
    auto r = testkit::run_probe(k.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, k.out + "\n");
  }
}

TEST(ConnectProbe, EnvironmentVerbs) {
  testkit::TempDir home;
  fs::create_directories(home / "apps/Zed.app");
  fs::create_directories(home / "bin");
  testkit::write_exec_script(home / "bin/zed", "exit 0");
  testkit::write_exec_script(home / "shell", "printf '__TOVIK__%s__TOVIK____TOVIK__/cx__TOVIK__' '" +
                                                 (home / "bin").string() + "'");
  const testkit::Env env{{"HOME", home.str()},
                         {"SHELL", (home / "shell").string()},
                         {"PATH", "/usr/bin:/bin"},
                         {"TOVIK_APPS", (home / "apps").string()},
                         {"-CODEX_HOME", ""},
                         {"-CLAUDE_CONFIG_DIR", ""}};
  auto probe = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "connect");
    auto r = testkit::run_probe(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(probe({"env", "find", "zed"}), (home / "bin/zed").string() + "\n");
  EXPECT_EQ(probe({"env", "find", "nothing-like-it"}), "none\n");
  EXPECT_EQ(probe({"env", "installed", "zed"}), "true\n");
  EXPECT_EQ(probe({"env", "installed", "warp"}), "false\n");
  EXPECT_EQ(probe({"env", "config", "codex"}), "/cx/config.toml\n");
  EXPECT_EQ(probe({"env", "var", "CODEX_HOME"}), "/cx\n");
  EXPECT_EQ(probe({"env", "path"}), (home / "bin").string() + "\n/usr/bin\n/bin\n");
  EXPECT_EQ(probe({"env", "wrong-place"}), "none\n");
  EXPECT_EQ(probe({"env", "child-env"}), "PATH=" + (home / "bin").string() + ":/usr/bin:/bin\nCODEX_HOME=/cx\n");
  EXPECT_EQ(probe({"env", "app", "Cursor.app", "Zed.app", "--id", "dev.zed.Zed"}), (home / "apps/Zed.app").string() + "\n");
  EXPECT_EQ(probe({"env", "app", "Cursor.app"}), "none\n");
}

}  // namespace
