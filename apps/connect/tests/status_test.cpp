// Status rows, connect planning, connection checks and detection, against a
// temporary home with fixture files, fake agent programs on a fake login
// shell's PATH and model servers as loopback listeners.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pl/json/json.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Mac {
  testkit::TempDir home;
  Mac() {
    fs::create_directories(home / "Applications");
    fs::create_directories(home / "bin");
    fs::create_directories(home / "empty");
    testkit::write_exec_script(home / "shell",
                               "printf '__TOVIK__%s__TOVIK____TOVIK____TOVIK__' '" + (home / "bin").string() + "'");
  }
  void file(const std::string& rel, const std::string& text) const { testkit::write_file(home / rel, text); }
  void program(const std::string& name, const std::string& body) const {
    testkit::write_exec_script(home / "bin" / name, body);
  }
  testkit::Env env(testkit::Env more = {}) const {
    testkit::Env e{{"HOME", home.str()},
                   {"SHELL", (home / "shell").string()},
                   {"PATH", (home / "empty").string()},
                   {"TOVIK_APPS", (home / "Applications").string()},
                   {"TOVIK_MODEL_PORTS", "none=1"},
                   {"-TOVIK_MDFIND", ""},
                   {"-TOVIK_HDIUTIL", ""},
                   {"-CLAUDE_CONFIG_DIR", ""},
                   {"-CODEX_HOME", ""}};
    for (auto& [k, v] : more) e[k] = v;
    return e;
  }
  pl::json::Value answer(const std::string& command, testkit::Env more = {}) const {
    auto r = testkit::run_program(testkit::programs::connect, {command}, env(std::move(more)));
    EXPECT_EQ(r.status, 0) << r.err;
    auto v = pl::json::parse_value(r.out);
    EXPECT_TRUE(v) << r.out;
    return v ? *v : pl::json::Value();
  }
  std::vector<std::string> probe(std::vector<std::string> args, testkit::Env more = {}) const {
    args.insert(args.begin(), "connect");
    auto r = testkit::run_probe(args, env(std::move(more)));
    EXPECT_EQ(r.status, 0) << r.err;
    return testkit::lines(r.out);
  }
};

const pl::json::Value* row(const pl::json::Value& answer, std::string_view id) {
  for (const auto& r : *answer.find("agents")->as_array())
    if (*r.find("id")->as_string() == id) return &r;
  return nullptr;
}

std::vector<std::string> ids(const pl::json::Value& answer) {
  std::vector<std::string> out;
  for (const auto& r : *answer.find("agents")->as_array()) out.emplace_back(*r.find("id")->as_string());
  return out;
}

TEST(Status, FoundAgentsAndTheirRows) {
  Mac m;
  m.program("codex", "echo 'Logged in using ChatGPT'");
  m.file(".claude.json", "{}");
  m.file(".cursor/mcp.json", R"({"mcpServers":{"portlark":{"command":"x"}}})");
  m.file(".gemini/settings.json", "");
  fs::create_directories(m.home / ".kiro/settings/mcp.json");
  auto status = m.answer("status");
  EXPECT_EQ(ids(status), (std::vector<std::string>{"codex", "claude_code", "cursor"}));
  for (const auto& r : *status.find("agents")->as_array()) EXPECT_TRUE(r.find("signIn")->is_null());
  const auto* cursor = row(status, "cursor");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor->find("way")->as_string(), "settings");
  EXPECT_EQ(cursor->find("installed")->as_bool(), false);
  EXPECT_EQ(pl::json::to_compact(*cursor->find("handEntries")), R"(["portlark"])");
  std::vector<std::string> files;
  for (const auto& f : *cursor->find("files")->as_array()) files.emplace_back(*f.as_string());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  for (const char* rel : {".cursor/mcp.json", ".cursor/mcp.json.tovik.bak", ".cursor/mcp.json.before-tovik",
                          ".cursor/skills/tovik-launch/SKILL.md"})
    EXPECT_NE(std::find(files.begin(), files.end(), (m.home / rel).string()), files.end()) << rel;
  EXPECT_EQ(status.find("wrongPlace")->as_bool(), false);
  EXPECT_FALSE(status.find("models"));
  // detect adds the sign-ins of installed agents and the model servers.
  auto detect = m.answer("detect");
  EXPECT_EQ(pl::json::to_compact(*row(detect, "codex")->find("signIn")),
            R"({"method":"ChatGPT","plan":null,"signedIn":true})");
  EXPECT_TRUE(row(detect, "cursor")->find("signIn")->is_null());
  EXPECT_EQ(pl::json::to_compact(*detect.find("models")), "[]");
  // A damaged record fails both with nothing on standard output.
  m.file("Library/Application Support/TovikBuild/connect.json", "");
  auto r = testkit::run_program(testkit::programs::connect, {"status"}, m.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.find("is damaged: ") != std::string::npos) << r.err;
}

TEST(Status, SignInAnswers) {
  struct Case {
    std::string agent, script, want;
  } cases[] = {
      {"claude_code", R"(echo 'x {"loggedIn":"true"}')", "nothing"},
      {"claude_code", R"(echo 'note {"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"max.5"} tail')",
       R"({"signedIn":true,"method":"claude.ai","plan":"max.5"})"},
      {"claude_code", R"(echo '{"loggedIn":true,"authMethod":"a b","subscriptionType":"abcdefghijklmnopqrstuvwxy"}')",
       R"({"signedIn":true,"method":null,"plan":null})"},
      {"claude_code", R"(echo '{"loggedIn":false,"authMethod":"x"}'; exit 1)",
       R"({"signedIn":false,"method":null,"plan":null})"},
      {"codex", "echo 'Logged in using an API key'", R"({"signedIn":true,"method":"API key","plan":null})"},
      {"codex", "echo 'Not logged in'", R"({"signedIn":false,"method":null,"plan":null})"},
      {"codex", "echo 'who knows'", "nothing"},
      {"cursor", "echo 'Logged in using ChatGPT'", "nothing"},
  };
  for (const auto& c : cases) {
    Mac m;
    m.program(c.agent == "claude_code" ? "claude" : c.agent, c.script);
    EXPECT_EQ(m.probe({"sign-in", c.agent}), std::vector<std::string>{c.want}) << c.script;
  }
  Mac none;
  EXPECT_EQ(none.probe({"sign-in", "codex"}), std::vector<std::string>{"nothing"});
}

// A listener that accepts connections and never answers.
struct Silent {
  int fd = -1;
  int port = 0;
  Silent() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Silent() { ::close(fd); }
};

TEST(Status, ModelServers) {
  testkit::RawHttpServer empty("HTTP/1.0 200 OK\r\n\r\n{\"models\":[]}");
  testkit::RawHttpServer two("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n  {\"data\":[{},{}]} trailing");
  testkit::RawHttpServer headless("HTTP/1.0 200 OK\r\n{\"models\":[1]}");
  testkit::RawHttpServer huge("HTTP/1.0 200 OK\r\n\r\n{\"models\":[\"" + std::string(1100000, 'a') + "\"]}");
  Silent silent;
  Mac m;
  const std::string ports = "ollama=" + std::to_string(empty.port()) + ",vllm=+" + std::to_string(two.port()) +
                            ",jan=" + std::to_string(headless.port()) + ",gpt4all=" + std::to_string(huge.port()) +
                            ",llama_cpp=" + std::to_string(silent.port);
  EXPECT_EQ(m.probe({"models"}, {{"TOVIK_MODEL_PORTS", ports}}),
            std::vector<std::string>{R"([{"id":"ollama","name":"Ollama","running":true,"hasModel":false},)"
                                     R"({"id":"vllm","name":"vLLM","running":true,"hasModel":true}])"});
  EXPECT_EQ(empty.request_lines(), std::vector<std::string>{"GET /api/tags HTTP/1.0"});
  // Files on disk and applications count without a running server.
  m.file(".lmstudio/models/a/b/c/d/e/m.gguf", "x");
  m.file(".lmstudio/models/.hidden.gguf", "x");
  fs::create_directories(m.home / "Applications/Jan.app");
  EXPECT_EQ(m.probe({"models"}),
            std::vector<std::string>{R"([{"id":"lm_studio","name":"LM Studio","running":false,"hasModel":true},)"
                                     R"({"id":"jan","name":"Jan","running":false,"hasModel":null}])"});
  EXPECT_EQ(m.probe({"any-file", (m.home / ".lmstudio/models").string(), "4", ".gguf"}),
            std::vector<std::string>{"false"});
  fs::remove(m.home / ".lmstudio/models/a/b/c/d/e/m.gguf");
  EXPECT_EQ(m.probe({"any-file", (m.home / ".lmstudio/models").string(), "5"}), std::vector<std::string>{"false"});
}

const std::string kRecordPath = "Library/Application Support/TovikBuild/connect.json";

TEST(Status, PlanningAndChecks) {
  Mac m;
  m.file(".codex/config.toml", "[plugins.\"build@tovik\"]\n");
  m.file(kRecordPath, R"({"agents":{"codex":{"plugin":true,"files":[],"version":"0.1.5"}},"files":{}})");
  const std::string config = (m.home / ".codex/config.toml").string();
  EXPECT_EQ(m.probe({"covered", "codex_desktop"}), std::vector<std::string>{"true"});
  EXPECT_EQ(m.probe({"shares", "codex_desktop"}), std::vector<std::string>{"true"});
  // Not in the record itself, so not connected; its plan leaves the shared file alone.
  EXPECT_EQ(m.probe({"is-connected", "codex_desktop"}), std::vector<std::string>{"false"});
  EXPECT_EQ(m.probe({"is-connected", "codex"}), std::vector<std::string>{"true"});
  for (const auto& p : m.probe({"plan", "codex_desktop"})) {
    EXPECT_NE(p, config);
    EXPECT_EQ(p.find("tovik-launch"), std::string::npos) << p;
  }
  // The plug-in switched off: no longer connected (strict), and the file agent is not covered by entries.
  m.file(".codex/config.toml", "[plugins.\"build@tovik\"]\nenabled = false\n");
  EXPECT_EQ(m.probe({"is-connected", "codex"}), std::vector<std::string>{"false"});
  // A connected codex plans exactly its recorded files.
  m.file(".codex/config.toml", "[plugins.\"build@tovik\"]\n");
  m.file(kRecordPath, R"({"agents":{"codex":{"plugin":true,"files":["/x/b","/x/a"],"version":"0.1.5"}},"files":{}})");
  EXPECT_EQ(m.probe({"plan", "codex"}), (std::vector<std::string>{"/x/b", "/x/a"}));
  // Claude settings with the plug-in false: strict says not connected.
  m.file(".claude.json", "{}");
  m.file(".claude/settings.json", R"({"enabledPlugins":{"build@tovik":false}})");
  m.file(kRecordPath, R"({"agents":{"claude_code":{"plugin":true,"files":[],"version":"0.1.5"}},"files":{}})");
  EXPECT_EQ(m.probe({"is-connected", "claude_code"}), std::vector<std::string>{"false"});
  m.file(".claude/settings.json", R"({"enabledPlugins":{"build@tovik":true}})");
  EXPECT_EQ(m.probe({"is-connected", "claude_code"}), std::vector<std::string>{"true"});
  // Entries: own and by hand; the site-audit app's own "ramplark" entry is not a hand entry.
  m.file(kRecordPath, R"({"agents":{},"files":{}})");
  m.file(".cursor/mcp.json", R"({"mcpServers":{"ramplark":{},"portlark":{},"x":{}}})");
  EXPECT_EQ(m.probe({"own-entries", "cursor"}), (std::vector<std::string>{"ramplark", "portlark"}));
  EXPECT_EQ(m.probe({"hand-entries", "cursor"}), (std::vector<std::string>{"ramplark", "portlark"}));
  m.file(".ramplark/agent-setup.json",
         R"({"cursor":{"files":{"~/r/one":1,"rel/two":1},"config":"/abs/c"},"other":{"files":{"o":1}}})");
  EXPECT_EQ(m.probe({"hand-entries", "cursor"}), std::vector<std::string>{"portlark"});
  const auto plan = m.probe({"plan", "cursor", "--hand"});
  for (const std::string want : {(m.home / "r/one").string(), (m.home / "rel/two").string(), std::string("/abs/c"),
                                 (m.home / "o").string(), (m.home / ".cursor/mcp.json.before-tovik").string()})
    EXPECT_NE(std::find(plan.begin(), plan.end(), want), plan.end()) << want;
  m.file(".ramplark/agent-setup.json", "not json");
  EXPECT_EQ(m.probe({"hand-entries", "cursor"}), (std::vector<std::string>{"ramplark", "portlark"}));
  m.file(".cursor/mcp.json", "{not json");
  EXPECT_TRUE(m.probe({"own-entries", "cursor"}).empty());
  // The skill copy renames only the first "name: launch" line.
  const auto copy = m.probe({"skill-copy"});
  EXPECT_EQ(copy[1], "name: tovik-launch");
}

}  // namespace
