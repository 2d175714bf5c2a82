#pragma once
// Where coding agents are looked for: the home folder whose agent settings are
// meant, the application and program folders, the installed command-line
// program and the store. Built per command by each front end; a plain value.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/eco/agents/connector.hpp"

namespace pl::agents::env {

namespace fs = std::filesystem;

struct AgentEnv {
  fs::path home;                        // also the connector's home folder
  std::vector<fs::path> apps;           // "/Applications", then home/"Applications"
  std::vector<fs::path> path;           // program folders, in order; "" is the current folder
  std::optional<fs::path> cli;          // the installed command-line program
  std::optional<fs::path> root;         // the store root; absent: no last-use records
  // A connector program to use instead of locating one (the `connector` of
  // the environment; named apart from the operation below).
  std::optional<fs::path> connector_path;

  // The PATH value is split at every colon, empty pieces kept; the connector
  // stays absent.
  AgentEnv(fs::path home, std::string_view path_value, std::optional<fs::path> cli, std::optional<fs::path> root);

  // agent_env with the installed command-line program (".local/bin/portlark"
  // in the home folder, when it leads to a program) and the default store root.
  static AgentEnv real();

  // The first regular file of that name with an execute bit along `path`
  // (links followed); the application folders are never searched.
  std::optional<fs::path> find(std::string_view name) const;

  // The set connector without any test, else Connector::locate(home).
  Checked<Connector> connector() const;
};

}  // namespace pl::agents::env

namespace pl::agents {
using env::AgentEnv;

// The home folder whose agents the command-line program looks at:
// PORTLARK_AGENT_HOME when set and not empty, else store::home_dir().
std::filesystem::path agent_home();

// The environment both front ends build per command: agent_home();
// PORTLARK_AGENT_PATH (split like PATH, taken only when it is valid text) or
// the quick PATH; PORTLARK_AGENT_APPS (split like PATH) or the two
// application folders; the command-line program the front end names and the
// store root.
AgentEnv agent_env(std::optional<std::filesystem::path> cli, std::optional<std::filesystem::path> root);
}  // namespace pl::agents
