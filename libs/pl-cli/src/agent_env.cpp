// The coding agents' environment as the command-line program sees it.
#include "pl/cli/agent_env.hpp"

#include <system_error>

#include "pl/store/store.hpp"

namespace pl::cli {

namespace {

namespace fs = std::filesystem;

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
  return agents::agent_env(this_program(agents::agent_home()), store.root());
}

}  // namespace pl::cli
