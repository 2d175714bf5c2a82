// The words, lines and JSON of `portlark agents` and its outcomes.
#include <gtest/gtest.h>

#include "pl/cli/agents_cmd.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"

namespace {

using pl::agents::AgentStatus;
using pl::agents::Outcome;
using pl::agents::Row;
using pl::agents::State;

// Checks the words, columns and JSON that the agents command shows, without starting a program.
// The small builders here fill status, row and outcome values, and tables of cases pass them to
// the text functions and compare whole strings. The indent and column widths in the expected text
// have to change together with the functions that print them.
AgentStatus agent(State state, bool installed, std::string way = "config", std::optional<std::string> note = {},
                  std::optional<std::string> last_used = {}) {
  AgentStatus a;
  a.id = "codex";
  a.name = "Codex";
  a.state = state;
  a.installed = installed;
  a.way = std::move(way);
  a.note = std::move(note);
  a.last_used = std::move(last_used);
  return a;
}

Row row(std::string id, std::string name, bool restart) {
  Row r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.restart = restart;
  return r;
}

Outcome outcome(std::string id, std::string name, std::string result, std::optional<std::string> message = {}) {
  Outcome o;
  o.id = std::move(id);
  o.name = std::move(name);
  o.result = std::move(result);
  o.message = std::move(message);
  return o;
}

TEST(AgentsCommand, StateWordsAndLines) {
  // Taken from the same function the line uses, so the test does not fix how a time is written.
  const std::string used = pl::store::short_time("2026-03-04T05:06:07Z");
  // state is the words alone and line_end what follows the two columns. They differ only for a
  // connected agent, whose line also tells when it was last used.
  struct Case {
    AgentStatus agent;
    std::string state, line_end;
  };
  const Case cases[] = {
      {agent(State::connected, true, "config", {}, "2026-03-04T05:06:07Z"), "connected", "connected  used " + used},
      {agent(State::connected, true), "connected", "connected  not used yet"},
      {agent(State::off, true, "byHand", "add it in Settings"), "by hand: add it in Settings",
       "by hand: add it in Settings"},
      {agent(State::off, false, "byHand"), "by hand: see the agent's own docs", "by hand: see the agent's own docs"},
      {agent(State::off, true, "config", {}, "2026-03-04T05:06:07Z"), "not connected", "not connected"},
      {agent(State::off, false), "settings file found, agent not installed", "settings file found, agent not installed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pl::cli::agent_state_text(c.agent), c.state);
    // Each column is 16 characters and a space, so codex is followed by 12 spaces.
    EXPECT_EQ(pl::cli::agent_line(c.agent), "codex            Codex            " + c.line_end);
  }
  // Wider values keep their whole text; the columns count characters, not bytes.
  AgentStatus wide = agent(State::off, true);
  // These 20 characters overrun the column and still get one space after them. Zoë is 3 characters
  // but 4 bytes in UTF-8, so it needs 14 spaces; padding by bytes would give 13.
  wide.id = "a_very_long_agent_id";
  wide.name = "Zoë";
  EXPECT_EQ(pl::cli::agent_line(wide), "a_very_long_agent_id Zoë              not connected");
}

TEST(AgentsCommand, JsonIsTheStatusWithItsWords) {
  const AgentStatus a = agent(State::off, true, "byHand");
  auto value = pl::cli::agent_json(a);
  EXPECT_EQ(*value.find("status")->as_string(), "by hand: see the agent's own docs");
  // With status taken out, the rest must equal the plain JSON of the agent, so status is the one
  // key added.
  EXPECT_TRUE(value.as_object()->erase("status"));
  EXPECT_EQ(value, pl::json::to_value(a));
}

TEST(AgentsCommand, OutcomeWords) {
  // The rows supply what an outcome lacks: whether the agent needs a restart and whether it was
  // connected. That is why byHand reads "connected (by hand)" for Claude Code but gives the
  // instructions for Cursor.
  std::vector<Row> found = {row("claude_code", "Claude Code", true), row("cursor", "Cursor", false)};
  found[0].connected = true;
  // done tells whether the outcome counts as a success. By hand does, while needsReplace, failed
  // and skipped do not.
  struct Case {
    std::string id, result;
    std::optional<std::string> message;
    std::string text;
    bool done;
  };
  const Case cases[] = {
      {"claude_code", "connected", {}, "connected, restart Claude Code to load it", true},
      {"cursor", "connected", {}, "connected", true},
      {"cursor", "already", {}, "already connected", true},
      {"cursor", "removed", "ignored", "disconnected", true},
      {"cursor", "needsReplace", "Cursor has a portlark entry you added.",
       "Cursor has a portlark entry you added. Run again with --replace to replace it.", false},
      {"cursor", "failed", {}, "Could not connect.", false},
      {"cursor", "failed", "Locked.", "Locked.", false},
      {"cursor", "skipped", {}, "", false},
      {"cursor", "byHand", "add it in Settings", "by hand: add it in Settings", true},
      {"claude_code", "byHand", "add it in Settings", "connected (by hand)", true},
  };
  for (const auto& c : cases) {
    const auto said =
        pl::cli::outcome_text(outcome(c.id, c.id == "cursor" ? "Cursor" : "Claude Code", c.result, c.message), found);
    EXPECT_EQ(said.text, c.text) << c.result;
    EXPECT_EQ(said.done, c.done) << c.result;
  }
}

TEST(AgentsCommand, OutcomeLines) {
  // As wide as the name column and its space, so saved copies and files line up under the
  // outcome's words.
  const std::string indent(17, ' ');
  Outcome o = outcome("claude_code", "Claude Code", "connected");
  o.kept = {"/h/saved.json"};
  o.files = {"/h/.claude.json", "/h/b.json"};
  EXPECT_EQ(pl::cli::outcome_lines(o, "connected"),
            "Claude Code      connected\n" + indent +
                "You had changed this agent's plugin file. Your version is saved here: /h/saved.json\n" + indent +
                "/h/.claude.json\n" + indent + "/h/b.json\n");
  // The message already names the agent, so this line has no name column.
  EXPECT_EQ(pl::cli::outcome_lines(outcome("cursor", "Cursor", "needsReplace"), "Cursor has an entry."),
            "Cursor has an entry.\n");
}

}  // namespace
