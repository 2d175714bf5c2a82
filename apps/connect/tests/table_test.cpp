// The agents table: the carried text, the reader's refusals and the MCP
// server entry of each style.
#include <gtest/gtest.h>

#include <thread>

#include "pl/json/json.hpp"
#include "tovik/carried.hpp"
#include "tovik/table.hpp"

namespace {

using namespace tovik::table;

TEST(Table, CarriedTextReadsWithItsRowsInOrder) {
  const Table& t = *TABLE;
  ASSERT_EQ(t.agents.size(), 29u);
  ASSERT_EQ(t.models.size(), 6u);
  ASSERT_EQ(t.servers.size(), 3u);
  EXPECT_EQ(t.agents.front().id, "claude_code");
  EXPECT_EQ(t.agents.back().id, "anythingllm");
  EXPECT_EQ(t.servers.back().id, "portlark");
  EXPECT_EQ(t.servers.back().alt, std::vector<std::string>{"Contents/Resources/portlark"});
  EXPECT_TRUE(t.servers.front().alt.empty());
  EXPECT_EQ(t.models.front().port, 11434);
  EXPECT_TRUE(t.models[2].bins.empty());
  EXPECT_EQ(t.models[1].ext, ".gguf");

  const Agent* amp = find_agent("amp");
  ASSERT_NE(amp, nullptr);
  EXPECT_EQ(amp->key, "amp.mcpServers");
  EXPECT_EQ(amp->configs.size(), 2u);
  EXPECT_FALSE(amp->restart);
  EXPECT_FALSE(amp->skills || amp->signIn || amp->homeEnv || amp->note);
  const Agent* codex = find_agent("codex_desktop");
  ASSERT_NE(codex, nullptr);
  EXPECT_EQ(codex->connect, Way::file);
  EXPECT_EQ(codex->format, Format::toml);
  EXPECT_TRUE(codex->restart);
  EXPECT_EQ(codex->homeEnv, "CODEX_HOME");
  EXPECT_EQ(find_agent("pi")->connect, Way::skill);
  EXPECT_TRUE(find_agent("pi")->configs.empty());
  EXPECT_EQ(find_agent("claude_code")->connect, Way::claude_plugin);
  EXPECT_EQ(find_agent("goose")->format, Format::yaml);
  // Ids compare byte for byte; models have a list of their own.
  EXPECT_EQ(find_agent("Codex"), nullptr);
  EXPECT_EQ(find_agent("ollama"), nullptr);
  EXPECT_NE(find_server("showlark"), nullptr);
}

TEST(Table, FirstUseFromTwoThreadsReadsOnce) {
  const Table* seen[2] = {};
  std::thread a([&] { seen[0] = &*TABLE; });
  std::thread b([&] { seen[1] = &*TABLE; });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], TABLE.operator->());
}

const std::string kAgent =
    R"({"id": "a", "name": "A", "connect": "file", "bins": [], "apps": [], "bundleIds": [], "configs": [], )"
    R"("format": "json", "key": "mcpServers", "entry": "plain"})";
const std::string kModel = R"({"id": "m", "name": "M", "port": 1, "path": "/v1/models"})";
const std::string kServer = R"({"id": "s", "name": "S", "bundleId": "b", "app": "S.app", "run": ["x"]})";

std::string text(const std::string& agent, const std::string& model = kModel) {
  return "{\"updated\": \"x\", \"source\": 1, \"agents\": [\n" + agent + "\n], \"models\": [\n" + model +
         "\n], \"servers\": [\n" + kServer + "\n]}\n";
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(Table, DefaultsAndUnknownKeys) {
  auto t = read(text(replaced(kAgent, "\"id\"", "\"future\": {\"x\": [1]}, \"id\"")));
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_FALSE(t->agents[0].restart);
  EXPECT_FALSE(t->agents[0].note);
  EXPECT_TRUE(t->models[0].apps.empty());
  EXPECT_TRUE(t->servers[0].alt.empty());
  EXPECT_EQ(t->models[0].port, 1);
}

TEST(Table, RefusalsNameTheFile) {
  struct Case {
    std::string name;
    std::string text;
    std::string says;
  };
  const std::vector<Case> cases{
      {"missing key", text(replaced(kAgent, R"("key": "mcpServers", )", "")), "missing field `key`"},
      {"duplicate key", text(replaced(kAgent, R"("name": "A")", R"("name": "A", "name": "B")")), "duplicate field `name`"},
      {"connect word", text(replaced(kAgent, "\"file\"", "\"plugin\"")), "unknown variant `plugin`"},
      {"format word", text(replaced(kAgent, "\"json\"", "\"ini\"")), "unknown variant `ini`"},
      {"wrong type", text(replaced(kAgent, R"("bins": [])", R"("bins": "claude")")), "invalid type"},
      {"restart type", text(replaced(kAgent, R"("entry": "plain")", R"("entry": "plain", "restart": 1)")),
       "invalid type"},
      {"port too high", text(kAgent, replaced(kModel, "1,", "65536,")), ""},
      {"port negative", text(kAgent, replaced(kModel, "1,", "-1,")), ""},
      {"no servers", replaced(text(kAgent), ", \"servers\"", ", \"server\""), "missing field `servers`"},
      {"not json", "{\"agents\": [", ""},
  };
  for (const auto& c : cases) {
    auto t = read(c.text);
    ASSERT_FALSE(t) << c.name;
    const std::string said = t.error().display();
    EXPECT_TRUE(said.starts_with("shared/agents.json: ")) << c.name << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
  }
  EXPECT_TRUE(read(text(kAgent, replaced(kModel, "1,", "65535,"))));
  EXPECT_TRUE(read(text(kAgent, replaced(kModel, "1,", "0,"))));
}

std::string entry(std::string_view style, std::string_view app, std::string_view command) {
  pl::json::Object o;
  for (auto& [k, v] : entry_fields(style, app, command)) o.push_back_unchecked(k, v);
  return pl::json::to_compact(pl::json::Value(std::move(o)));
}

TEST(Table, EntryFieldsPerStyle) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"typed", R"({"type":"stdio","command":"/c","args":["mcp"]})"},
      {"plain", R"({"command":"/c","args":["mcp"]})"},
      {"copilot", R"({"type":"stdio","command":"/c","args":["mcp"],"tools":["*"]})"},
      {"cline", R"({"command":"/c","args":["mcp"],"disabled":false})"},
      {"local", R"({"type":"local","command":["/c","mcp"],"enabled":true})"},
      {"goose", R"({"enabled":true,"type":"stdio","name":"portlark","cmd":"/c","args":["mcp"],"envs":{},"timeout":300})"},
      {"weird", R"({"command":"/c","args":["mcp"]})"},
      {"Typed", R"({"command":"/c","args":["mcp"]})"},
      {"", R"({"command":"/c","args":["mcp"]})"},
  };
  for (const auto& [style, want] : cases) EXPECT_EQ(entry(style, "portlark", "/c"), want) << style;
}

TEST(Table, EveryRowsStyleIsKnown) {
  for (const auto& a : TABLE->agents)
    EXPECT_TRUE(a.entry == "typed" || a.entry == "plain" || a.entry == "copilot" || a.entry == "cline" ||
                a.entry == "local" || a.entry == "goose")
        << a.id;
}

TEST(Table, CarriedTextIsLaidOutOneRowPerLine) {
  const std::string_view t = tovik::carried::agents();
  EXPECT_TRUE(t.starts_with("{\n\"updated\": \"2026-12-08\",\n\"source\": \"docs/connector-agents.md\",\n\"agents\": [\n"));
  EXPECT_NE(t.find("\n{\"id\": \"claude_code\", \"name\": \"Claude Code\", \"connect\": \"claude-plugin\", "),
            std::string_view::npos);
  EXPECT_TRUE(t.ends_with("]\n}\n"));
}

}  // namespace
