#pragma once
// The coding agents this program knows by id, display name and aliases, and
// the lookup that turns whatever text names an agent into its row.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pl::agents::clients {

// One row of the fixed client table.
struct ClientRow {
  std::string_view id;                       // lower case with underscores; unique
  std::string_view name;                     // used in every sentence about the agent
  std::span<const std::string_view> aliases;  // at least one
};

// The 21 rows, in the order they are searched.
std::span<const ClientRow> table();

// The comparison key: the pieces between characters that are not Unicode
// letters or digits, each in full lower case, joined ("LM-Studio" gives
// "lmstudio").
std::string words(std::string_view text);

// The row an exact id names, else the first row whose id, name or an alias
// has the text's key ("claude" alone means Claude Code); none for anything
// else, an empty key among them.
std::optional<ClientRow> client(std::string_view text);

}  // namespace pl::agents::clients

namespace pl::agents {
using clients::ClientRow;
}  // namespace pl::agents
