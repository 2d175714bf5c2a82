#pragma once
// The agents table: the coding agents the connector knows, the local model
// servers it looks for and the maker's apps whose MCP servers it installs.
// The text is shared/agents.json, carried inside the program and read once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace tovik::table {

// How an agent is connected; the three plug-in ways come first.
enum class Way { claude_plugin, codex_plugin, agy_plugin, file, skill, manual };
// The format of an agent's configuration file.
enum class Format { json, toml, yaml };

struct Agent {
  std::string id;
  std::string name;
  Way connect = Way::manual;
  std::vector<std::string> bins;
  std::vector<std::string> apps;
  std::vector<std::string> bundleIds;
  std::vector<std::string> configs;  // relative to the home folder, in order of preference
  Format format = Format::json;
  std::string key;    // one key name, even with a dot in it
  std::string entry;  // the entry style
  std::optional<std::string> skills;
  std::optional<std::string> signIn;
  std::optional<std::string> homeEnv;
  bool restart = false;
  std::optional<std::string> note;
};

struct Model {
  std::string id;
  std::string name;
  uint16_t port = 0;
  std::string path;
  std::vector<std::string> bins;
  std::vector<std::string> apps;
  std::optional<std::string> disk;
  std::optional<std::string> ext;
};

struct Server {
  std::string id;
  std::string name;
  std::string bundleId;
  std::string app;
  std::vector<std::string> run;
  std::vector<std::string> alt;
};

struct Table {
  std::vector<Agent> agents;
  std::vector<Model> models;
  std::vector<Server> servers;
};

// Reads a table text; a refusal names the key and where it stands, after
// "shared/agents.json: ".
pl::Result<Table> read(std::string_view text);

// The process-wide table, read from the carried text on first use (once, also
// when threads race to it) and never changed. A text that does not read stops
// the program with its message: that is a fault of the build.
struct Cell {
  const Table& operator*() const;
  const Table* operator->() const { return &**this; }
};
inline constexpr Cell TABLE{};

// The first row with this id, compared byte for byte; none when there is none.
const Agent* find_agent(std::string_view id);
const Server* find_server(std::string_view id);

// The stored word of a way or a format.
std::string_view word(Way way);
std::string_view word(Format format);

// One MCP server entry: member names with their values, in the order they are
// written. An unknown style is "plain".
using Fields = std::vector<std::pair<std::string, pl::json::Value>>;
Fields entry_fields(std::string_view style, std::string_view app_id, std::string_view command);

}  // namespace tovik::table
