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

TEST(Clients, WordListKeepsTheRunsInOrder) {
  EXPECT_EQ(clients::word_list("Visual Studio Code"), (std::vector<std::string>{"visual", "studio", "code"}));
  EXPECT_EQ(clients::word_list("claude-ai"), (std::vector<std::string>{"claude", "ai"}));
  EXPECT_TRUE(clients::word_list(" - ").empty());
}

TEST(Clients, ByClientNameFindsAnAliasAsOneRunOfWords) {
  struct Case {
    std::string name;
    std::string id;  // empty: none
  };
  const Case cases[] = {
      {"claude-code", "claude_code"},
      {"claude-ai", "claude_desktop"},
      {"Claude Desktop 1.2", "claude_desktop"},
      {"Visual Studio Code", "vscode"},
      {"visual-studio-code-insiders", "vscode"},
      {"factory-droid", "droid"},
      {"Cursor vscode", "cursor"},      // the first row wins
      {"vscode cursor", "cursor"},      // rows, not positions, decide
      {"code studio visual", ""},       // words out of order
      {"visual studio x code", ""},     // not one unbroken run
      {"claude", ""},                   // no alias is "claude" alone
      {"claudecode", ""},               // words are compared whole
      {"LM_Studio", "lm_studio"},
      {"my-tool", ""},
      {"", ""},
      {"\x01\x02", ""},
      {"GOOSE\tagent", "goose"},
      {"Ampere", ""},                   // a word is never a prefix match
      {"Ζ zed", "zed"},                  // other scripts only separate words
      {"copilot\xff" "chat", "copilot"},  // a broken byte reads as a separator
  };
  for (const auto& c : cases) {
    auto row = clients::by_client_name(c.name);
    EXPECT_EQ(row ? std::string(row->id) : std::string(), c.id) << "'" << c.name << "'";
  }
}

TEST(Clients, AgentRefNamesKnownAndUnknownClients) {
  struct Case {
    std::string client;
    std::optional<std::string> title;
    std::string want_client, name;
    std::optional<std::string> id;
  };
  const std::string long_name(300, 'x');
  const std::string greek = "Αγέντης πράκτορας με πολύ μακρύ όνομα που δεν χωράει";
  const Case cases[] = {
      {"claude-code", std::nullopt, "claude-code", "Claude Code", "claude_code"},
      {"claude-ai", "Anything", "claude-ai", "Claude Desktop", "claude_desktop"},
      {"Visual Studio Code", std::nullopt, "Visual Studio Code", "VS Code", "vscode"},
      {"factory-droid", std::nullopt, "factory-droid", "Factory Droid", "droid"},
      {"my-tool", "  My Tool  ", "my-tool", "My Tool", std::nullopt},
      {"my-tool", "", "my-tool", "my-tool", std::nullopt},
      {"my-tool", "   ", "my-tool", "my-tool", std::nullopt},
      {"my-tool", "\x01\x7f", "my-tool", "my-tool", std::nullopt},  // a title of controls says nothing
      {"   ", std::nullopt, "   ", "An agent", std::nullopt},        // client kept untrimmed
      {"\x01\x02\x1f", std::nullopt, "", "An agent", std::nullopt},
      {" a\tb\x07" "c\u0085d ", std::nullopt, " abcd ", "abcd", std::nullopt},
      {long_name, std::nullopt, std::string(120, 'x'), std::string(40, 'x'), std::nullopt},
      {"x", greek, "x", "Αγέντης πράκτορας με πολύ μακρύ όνομα πο", std::nullopt},
      {"bad\xffname", std::nullopt, "bad\uFFFDname", "bad\uFFFDname", std::nullopt},
      {"my tool/1.0", std::nullopt, "my tool/1.0", "my tool/1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto title = c.title ? std::optional<std::string_view>(*c.title) : std::nullopt;
    const pl::model::AgentRef ref = clients::agent_ref(c.client, title);
    EXPECT_EQ(ref.client, c.want_client) << c.client;
    EXPECT_EQ(ref.name, c.name) << c.client;
    EXPECT_EQ(ref.id, c.id) << c.client;
  }
}

TEST(Clients, AgentRefCutsAtCharactersNotBytes) {
  const std::string wide = std::string(119, 'a') + "é€𝄞";
  const auto ref = clients::agent_ref(wide, std::nullopt);
  EXPECT_EQ(ref.client, std::string(119, 'a') + "é");
  EXPECT_EQ(ref.name, std::string(40, 'a'));
}

}  // namespace
