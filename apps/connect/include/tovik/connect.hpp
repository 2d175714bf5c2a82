#pragma once
// Connecting and disconnecting coding agents, and their status rows.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "tovik/detect.hpp"
#include "tovik/record.hpp"
#include "tovik/table.hpp"

namespace tovik::connect {

// One result per agent that connect or disconnect handled.
struct Outcome {
  std::string id;
  std::string name;
  std::string result;  // "connected", "already", "needsReplace", "byHand", "failed" or "removed"
  std::optional<std::string> message;
  std::vector<std::string> kept;
  std::vector<std::string> files;  // filled by the command that made the outcome
};
// The agent's id and name from the table, the rest as given, no files yet.
Outcome outcome(const table::Agent& agent, std::string result, std::optional<std::string> message = std::nullopt,
                std::vector<std::string> kept = {});
// The answer's form: every field, an absent message as null.
pl::json::Value to_value(const Outcome& outcome);

// Whether the way installs the plug-in through the agent's own program.
bool is_plugin(table::Way way);

// ---- Connection checks: read only, and what cannot be read counts as absent.

// The app ids whose entries the agent's configuration file holds, in table order.
std::vector<std::string> own_entries(const detect::Env& env, const table::Agent& agent);
// The agent ids of the site-audit app's earlier setup ("other" left out), sorted.
std::vector<std::string> ramplark_record(const fs::path& home);
// The app entries in the agent's file that the connector did not write.
std::vector<std::string> hand_entries(const detect::Env& env, const table::Agent& agent, const Record& record);
// Whether the record's connection of the agent still stands.
bool is_connected(const detect::Env& env, const table::Agent& agent, const Record& record);
// Whether the plug-in is installed in the agent; `strict` also asks that it is switched on.
bool plugin_present(const detect::Env& env, const table::Agent& agent, table::Way way, bool strict);

// ---- Planning: which files connecting an agent may change. Nothing is written.

using Paths = std::vector<fs::path>;
// Every path connecting may change, sorted component by component, without repeats.
Paths plan(const detect::Env& env, const table::Agent& agent, const Record& record, bool hand);
// Whether another connected agent with the same configuration file already provides the entries.
bool covered_by(const detect::Env& env, const table::Agent& agent, const Record& record);
// Whether any agent of the record (this one included) has the same configuration file.
bool shares(const detect::Env& env, const table::Agent& agent, const Record& record);
// The configuration files connect edits for the agent.
Paths touched(const detect::Env& env, const table::Agent& agent, bool hand);
// The paths a connection or disconnection of the agent may change.
Paths agent_files(const detect::Env& env, const table::Agent& agent, bool with_config);
// Folders whose new files connect reports.
Paths agent_dirs(const detect::Env& env, table::Way way);
// Claude Code's folder: CLAUDE_CONFIG_DIR, else ".claude" under the home folder.
fs::path claude_dir(const detect::Env& env);
// Where the launch skill goes for agents that take it as a file.
std::optional<fs::path> skill_path(const detect::Env& env, const table::Agent& agent);
// The launch skill named after its folder, "tovik-launch".
std::string skill_copy();
// The skill path when connect may write it.
std::optional<fs::path> own_skill(const detect::Env& env, const table::Agent& agent,
                                  const std::map<std::string, Saved, PathOrder>& files, bool covered);
// The agent's id in the site-audit app's earlier setup.
std::optional<std::string> ramplark_id(std::string_view agent_id);
// The files the earlier setup lists for the agent, absolute under the home folder.
Paths ramplark_files(const detect::Env& env, const table::Agent& agent);
// The plug-in's files as an agent's cache folder holds them.
Paths cached(const detect::Env& env, const fs::path& folder);
// The cached versions of the plug-in in an agent's folder (links not followed).
Paths cache_copies(const fs::path& folder);

// ---- The agents' own programs and the earlier setup.

// Runs the way's program ("claude", "codex", else "agy") found on the login
// shell's PATH with the arguments, 90 s: "{} is not on the PATH", "{} did not
// answer", or "{} {} failed: {}" with the trimmed output's first 300 characters.
pl::Status cli(const detect::Env& env, table::Way way, const std::vector<std::string>& args);
// Installs the plug-in through the way's program, each line after the one before it worked.
pl::Status plugin_add(const detect::Env& env, table::Way way);
// The way's update lines (Claude Code's own; the others install again).
pl::Status plugin_update(const detect::Env& env, table::Way way);
// Runs every removal line of the way; their error messages.
std::vector<std::string> plugin_remove(const detect::Env& env, table::Way way);
// Approves the site-audit and demo-film apps' tools in Codex's configuration file.
pl::Status approve_codex(const fs::path& path);
// Has the site-audit app remove its earlier setup for the agent; the files it kept.
pl::Result<std::vector<std::string>> take_over(const detect::Env& env, std::string_view id);

// ---- Saving the person's edits of an agent's copies of the plug-in.

// Every regular file below the folder (links not followed); what cannot be read goes to `errors`.
void files_under(const fs::path& folder, std::vector<fs::path>& files, std::vector<std::string>& errors);
// Saves the edited or added files of the agent's plug-in copies under the
// state folder's "edited"; the saved paths, sorted, or why not all could be saved.
pl::Result<std::vector<std::string>> save_edited(const detect::Env& env, const table::Agent& agent);

// ---- Undoing.

// Writes the earlier text back, or removes the file and the empty folders made for it.
pl::Status restore(const fs::path& path, const std::optional<std::string>& before, const std::vector<std::string>& made);

// ---- Status rows.

struct Found {
  const table::Agent* agent;
  bool installed;
};
// The agents present on this Mac: installed, or with a configuration file
// holding something; installed ones first, each group in table order.
std::vector<Found> found(const detect::Env& env);

struct Row {
  std::string id;
  std::string name;
  bool installed = false;
  std::string way;
  bool connected = false;
  std::optional<detect::SignIn> signIn;
  bool restart = false;
  std::optional<std::string> note;
  std::vector<std::string> handEntries;
  std::vector<std::string> files;
};
pl::json::Value to_value(const Row& row);
// The rows of the found agents, with sign-in detection when `detect`; fails
// only when the connection record cannot be loaded.
pl::Result<std::vector<Row>> status(const detect::Env& env, bool detect);
// Connects the chosen agents (all that can be, when none are chosen).
pl::Result<std::vector<Outcome>> connect(const detect::Env& env, std::span<const std::string> ids, bool replace);
// Disconnects the chosen agents (all connected ones, when none are chosen).
pl::Result<std::vector<Outcome>> disconnect(const detect::Env& env, std::span<const std::string> ids);

}  // namespace tovik::connect
