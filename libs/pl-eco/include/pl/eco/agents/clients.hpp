#pragma once
// The coding agents this program knows by id, display name and aliases, and
// the lookup that turns whatever text names an agent into its row.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/model/actor.hpp"

namespace pl::agents::clients {

// One row of the fixed client table.
struct ClientRow {
  std::string_view id;                       // lower case with underscores; unique
  std::string_view name;                     // used in every sentence about the agent
  std::span<const std::string_view> aliases;  // at least one
};

// The 21 rows, in the order they are searched.
std::span<const ClientRow> table();

// The words of a text: the runs of Unicode letters and digits, each in full
// lower case, in order ("Visual Studio Code" gives visual, studio, code).
std::vector<std::string> word_list(std::string_view text);

// The comparison key: the words joined ("LM-Studio" gives "lmstudio").
std::string words(std::string_view text);

// The row an exact id names, else the first row whose id, name or an alias
// has the text's key ("claude" alone means Claude Code); none for anything
// else, an empty key among them.
std::optional<ClientRow> client(std::string_view text);

// The row of the MCP client that calls itself `name`: the first row, in table
// order, one of whose aliases has words found as one unbroken run among the
// name's words ("Cursor vscode" is Cursor).
std::optional<ClientRow> by_client_name(std::string_view name);

// The agent behind an MCP client, from its self-reported name and title:
// `client` is the name without control characters, cut to 120 characters; a
// known row gives its name and id, anything else no id and a cleaned name of
// at most 40 characters from the title or else the client name ("An agent"
// when both are blank).
model::AgentRef agent_ref(std::string_view client_name, std::optional<std::string_view> title);

}  // namespace pl::agents::clients

namespace pl::agents {
using clients::ClientRow;
}  // namespace pl::agents
