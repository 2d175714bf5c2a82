// The client table and the agent name lookup.
#include <gtest/gtest.h>

#include <set>

#include "pl/eco/agents/clients.hpp"

namespace {

namespace clients = pl::agents::clients;

TEST(Clients, TableHasTwentyOneUniqueRowsWithAliases) {
  auto t = clients::table();
  ASSERT_EQ(t.size(), 21u);
  EXPECT_EQ(t.front().id, "claude_code");
  EXPECT_EQ(t.back().id, "anythingllm");
  std::set<std::string_view> ids;
  for (const auto& row : t) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_FALSE(row.aliases.empty()) << row.id;
    // Every row is found by its id, its name and each alias.
    EXPECT_EQ(clients::client(row.id)->id, row.id);
    EXPECT_EQ(clients::client(row.name)->id, row.id) << row.name;
    for (auto alias : row.aliases) EXPECT_EQ(clients::client(alias)->id, row.id) << alias;
  }
}

TEST(Clients, WordsSplitAtEveryNonAlphanumericCharacter) {
  struct Case {
    std::string text, key;
  };
  const Case cases[] = {
      {"Devin Desktop (Windsurf)", "devindesktopwindsurf"},
      {"LM-Studio", "lmstudio"},
      {"lm_studio", "lmstudio"},
      {" claude.code ", "claudecode"},
      {"---", ""},
      {"", ""},
      {"Ünïcode Ärger", "ünïcodeärger"},
      {"ΟΔΟΣ-ΟΔΟΣ", "οδοςοδος"},  // each piece lowered on its own: final sigma twice
      {"Agent٣ Ⅻ", "agent٣ⅻ"},    // digits of other scripts and letter numbers stay
      {"İ", "i̇"},                  // full lower casing: a dotted capital I gives two characters
      {"a\xff" "b", "ab"},          // a broken byte separates
  };
  for (const auto& c : cases) EXPECT_EQ(clients::words(c.text), c.key) << c.text;
}

TEST(Clients, ClientEdgeTexts) {
  struct Case {
    std::string text;
    std::string id;  // empty: none
  };
  const Case cases[] = {
      {"claude_code", "claude_code"}, {"Claude Code", "claude_code"},
      {"claude code", "claude_code"}, {"CLAUDE-CODE", "claude_code"},
      {"claude", "claude_code"},      {" Claude ", "claude_code"},
      {"claude desktop", "claude_desktop"}, {"Claude AI", "claude_desktop"},
      {"claude_desktop", "claude_desktop"}, {"VS Code", "vscode"},
      {"vscode", "vscode"},           {"Visual Studio Code", "vscode"},
      {"windsurf", "devin"},          {"Codeium", "devin"},
      {"factory", "droid"},           {"augment", "auggie"},
      {"GitHub Copilot", "copilot"},  {"copilot", "copilot"},
      {"lm_studio", "lm_studio"},     {"LM Studio", "lm_studio"},
      {"lmstudio", "lm_studio"},      {"Codex", "codex"},
      {"cursor-agent", ""},           {"", ""},
      {"---", ""},                    {"  ", ""},
      {"claudecode", "claude_code"},  {"claude-desktop-app", ""},
  };
  for (const auto& c : cases) {
    auto row = clients::client(c.text);
    EXPECT_EQ(row ? std::string(row->id) : std::string(), c.id) << "'" << c.text << "'";
  }
}

}  // namespace
