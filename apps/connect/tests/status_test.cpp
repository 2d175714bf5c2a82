// Status rows, connect planning, connection checks and detection, against a
// temporary home with fixture files, fake agent programs on a fake login
// shell's PATH and model servers as loopback listeners: the program's answers
// from a child, the checks and detection in this process.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pl/json/json.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"
#include "tovik/connect.hpp"
#include "tovik/detect.hpp"
#include "tovik/record.hpp"
#include "tovik/table.hpp"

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
  // The connector's view of the home from the same variables ("-" ones unset).
  tovik::detect::Env view(testkit::Env more = {}) const {
    auto vars = env(std::move(more));
    auto made = tovik::detect::Env::from_vars(
        [vars](const std::string& name) -> std::optional<std::string> {
          auto it = vars.find(name);
          return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        std::nullopt);
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  tovik::connect::Record record() const {
    auto r = tovik::connect::load(home.path());
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : tovik::connect::Record{};
  }
};

const tovik::table::Agent& agent(std::string_view id) { return *tovik::table::find_agent(id); }

std::string signed_in(const tovik::detect::Env& env, std::string_view id) {
  auto s = tovik::detect::sign_in(env, agent(id));
  return s ? pl::json::to_compact(tovik::detect::to_value(*s)) : "nothing";
}

std::string models_found(const tovik::detect::Env& env) {
  pl::json::Array list;
  for (const auto& m : tovik::detect::models(env)) list.push_back(tovik::detect::to_value(m));
  return pl::json::to_compact(pl::json::Value(std::move(list)));
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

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
    EXPECT_EQ(signed_in(m.view(), c.agent), c.want) << c.script;
  }
  Mac none;
  EXPECT_EQ(signed_in(none.view(), "codex"), "nothing");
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
  EXPECT_EQ(models_found(m.view({{"TOVIK_MODEL_PORTS", ports}})),
            R"([{"id":"ollama","name":"Ollama","running":true,"hasModel":false},)"
            R"({"id":"vllm","name":"vLLM","running":true,"hasModel":true}])");
  EXPECT_EQ(empty.request_lines(), std::vector<std::string>{"GET /api/tags HTTP/1.0"});
  // Files on disk and applications count without a running server.
  m.file(".lmstudio/models/a/b/c/d/e/m.gguf", "x");
  m.file(".lmstudio/models/.hidden.gguf", "x");
  fs::create_directories(m.home / "Applications/Jan.app");
  EXPECT_EQ(models_found(m.view()), R"([{"id":"lm_studio","name":"LM Studio","running":false,"hasModel":true},)"
                              R"({"id":"jan","name":"Jan","running":false,"hasModel":null}])");
  EXPECT_FALSE(tovik::detect::any_file(m.home / ".lmstudio/models", ".gguf", 4));
  fs::remove(m.home / ".lmstudio/models/a/b/c/d/e/m.gguf");
  EXPECT_FALSE(tovik::detect::any_file(m.home / ".lmstudio/models", std::nullopt, 5));
}

const std::string kRecordPath = "Library/Application Support/TovikBuild/connect.json";

TEST(Status, PlanningAndChecks) {
  Mac m;
  m.file(".codex/config.toml", "[plugins.\"build@tovik\"]\n");
  m.file(kRecordPath, R"({"agents":{"codex":{"plugin":true,"files":[],"version":"0.1.5"}},"files":{}})");
  namespace connect = tovik::connect;
  const auto env = m.view();
  const std::string config = (m.home / ".codex/config.toml").string();
  EXPECT_TRUE(connect::covered_by(env, agent("codex_desktop"), m.record()));
  EXPECT_TRUE(connect::shares(env, agent("codex_desktop"), m.record()));
  // Not in the record itself, so not connected; its plan leaves the shared file alone.
  EXPECT_FALSE(connect::is_connected(env, agent("codex_desktop"), m.record()));
  EXPECT_TRUE(connect::is_connected(env, agent("codex"), m.record()));
  for (const auto& p : texts(connect::plan(env, agent("codex_desktop"), m.record(), false))) {
    EXPECT_NE(p, config);
    EXPECT_EQ(p.find("tovik-launch"), std::string::npos) << p;
  }
  // The plug-in switched off: no longer connected (strict), and the file agent is not covered by entries.
  m.file(".codex/config.toml", "[plugins.\"build@tovik\"]\nenabled = false\n");
  EXPECT_FALSE(connect::is_connected(env, agent("codex"), m.record()));
  // A connected codex plans exactly its recorded files.
  m.file(".codex/config.toml", "[plugins.\"build@tovik\"]\n");
  m.file(kRecordPath, R"({"agents":{"codex":{"plugin":true,"files":["/x/b","/x/a"],"version":"0.1.5"}},"files":{}})");
  EXPECT_EQ(texts(connect::plan(env, agent("codex"), m.record(), false)), (std::vector<std::string>{"/x/b", "/x/a"}));
  // Claude settings with the plug-in false: strict says not connected.
  m.file(".claude.json", "{}");
  m.file(".claude/settings.json", R"({"enabledPlugins":{"build@tovik":false}})");
  m.file(kRecordPath, R"({"agents":{"claude_code":{"plugin":true,"files":[],"version":"0.1.5"}},"files":{}})");
  EXPECT_FALSE(connect::is_connected(env, agent("claude_code"), m.record()));
  m.file(".claude/settings.json", R"({"enabledPlugins":{"build@tovik":true}})");
  EXPECT_TRUE(connect::is_connected(env, agent("claude_code"), m.record()));
  // Entries: own and by hand; the site-audit app's own "ramplark" entry is not a hand entry.
  m.file(kRecordPath, R"({"agents":{},"files":{}})");
  m.file(".cursor/mcp.json", R"({"mcpServers":{"ramplark":{},"portlark":{},"x":{}}})");
  EXPECT_EQ(connect::own_entries(env, agent("cursor")), (std::vector<std::string>{"ramplark", "portlark"}));
  EXPECT_EQ(connect::hand_entries(env, agent("cursor"), m.record()), (std::vector<std::string>{"ramplark", "portlark"}));
  m.file(".ramplark/agent-setup.json",
         R"({"cursor":{"files":{"~/r/one":1,"rel/two":1},"config":"/abs/c"},"other":{"files":{"o":1}}})");
  EXPECT_EQ(connect::hand_entries(env, agent("cursor"), m.record()), std::vector<std::string>{"portlark"});
  const auto plan = texts(connect::plan(env, agent("cursor"), m.record(), true));
  for (const std::string want : {(m.home / "r/one").string(), (m.home / "rel/two").string(), std::string("/abs/c"),
                                 (m.home / "o").string(), (m.home / ".cursor/mcp.json.before-tovik").string()})
    EXPECT_NE(std::find(plan.begin(), plan.end(), want), plan.end()) << want;
  m.file(".ramplark/agent-setup.json", "not json");
  EXPECT_EQ(connect::hand_entries(env, agent("cursor"), m.record()), (std::vector<std::string>{"ramplark", "portlark"}));
  m.file(".cursor/mcp.json", "{not json");
  EXPECT_TRUE(connect::own_entries(env, agent("cursor")).empty());
  // The skill copy renames only the first "name: launch" line.
  const auto copy = testkit::lines(connect::skill_copy());
  EXPECT_EQ(copy[1], "name: tovik-launch");
}

}  // namespace
