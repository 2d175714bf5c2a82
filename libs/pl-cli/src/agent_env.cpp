// The coding agents' environment as the command-line program sees it.
#include "pl/cli/agent_env.hpp"

#include <cstdlib>
#include <system_error>

#include "pl/base/text.hpp"
#include "pl/store/store.hpp"
#include "pl/tools/user_path.hpp"

namespace pl::cli {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The installed link when it resolves to the running program, else the running program.
std::optional<fs::path> this_program(const fs::path& home) {
  std::error_code ec;
  const fs::path running = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path installed = home / ".local/bin/portlark";
  std::error_code a;
  std::error_code b;
  const fs::path resolved = fs::canonical(installed, a);
  const fs::path self = fs::canonical(running, b);
  if (!a && !b && resolved == self) return installed;
  return running;
}

}  // namespace

agents::AgentEnv agent_env(const store::Store& store) {
  const fs::path home = agents::agent_home();
  // A value that is no valid text cannot name folders the person meant.
  auto path_set = env_value("PORTLARK_AGENT_PATH");
  if (path_set && !text::is_utf8(*path_set)) path_set.reset();
  const std::string path_value = path_set.value_or(tools::quick_path());
  agents::AgentEnv env(home, path_value, this_program(home), store.root());
  if (auto apps = env_value("PORTLARK_AGENT_APPS")) {
    // Split like PATH, by the same rule as the program folders.
    env.apps = agents::AgentEnv(home, *apps, std::nullopt, std::nullopt).path;
  }
  return env;
}

}  // namespace pl::cli
