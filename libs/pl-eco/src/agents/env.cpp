// The agent environment: its folders, the program search and the connector.
#include "pl/eco/agents/env.hpp"

#include <cstdlib>

#include "pl/base/text.hpp"
#include "pl/store/names.hpp"
#include "pl/tools/known.hpp"
#include "pl/tools/user_path.hpp"

namespace pl::agents::env {

AgentEnv::AgentEnv(fs::path home_folder, std::string_view path_value, std::optional<fs::path> cli_program,
                   std::optional<fs::path> store_root)
    : home(std::move(home_folder)), cli(std::move(cli_program)), root(std::move(store_root)) {
  apps = {fs::path("/Applications"), home / "Applications"};
  // Every colon splits, so an empty piece stays and stands for the current folder.
  size_t start = 0;
  while (true) {
    size_t colon = path_value.find(':', start);
    path.emplace_back(path_value.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
}

AgentEnv AgentEnv::real() {
  std::optional<fs::path> cli;
  // A link left behind by a removed copy is no installed program.
  if (fs::path link = store::home_dir() / ".local/bin/portlark"; tools::is_executable(link)) cli = link;
  return agent_env(std::move(cli), store::default_root());
}

std::optional<fs::path> AgentEnv::find(std::string_view name) const {
  for (const auto& folder : path) {
    fs::path candidate = folder / name;
    if (tools::is_executable(candidate)) return candidate;
  }
  return std::nullopt;
}

Checked<Connector> AgentEnv::connector() const {
  Connector found = connector_path ? Connector{*connector_path, home} : PL_TRY(Connector::locate(home));
  found.cli = cli;
  return found;
}

}  // namespace pl::agents::env

namespace pl::agents {

std::filesystem::path agent_home() {
  if (const char* set = std::getenv("PORTLARK_AGENT_HOME"); set != nullptr && *set != '\0') return set;
  return store::home_dir();
}

namespace {

std::optional<std::string> set_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

AgentEnv agent_env(std::optional<std::filesystem::path> cli, std::optional<std::filesystem::path> root) {
  const std::filesystem::path home = agent_home();
  // A value that is no valid text cannot name folders the person meant.
  auto path_set = set_value("PORTLARK_AGENT_PATH");
  if (path_set && !text::is_utf8(*path_set)) path_set.reset();
  AgentEnv env(home, path_set.value_or(tools::quick_path()), std::move(cli), std::move(root));
  // Split like PATH, by the same rule as the program folders.
  if (auto apps = set_value("PORTLARK_AGENT_APPS")) env.apps = AgentEnv(home, *apps, std::nullopt, std::nullopt).path;
  return env;
}

}  // namespace pl::agents
