// The sign-in the person made with npm, found without asking anything.
#include "pl/publish/logins.hpp"

namespace pl::publish::logins {

std::optional<ToolLogin> npm(const Probe& probe) {
  auto npmrc = read_text(probe.home / ".npmrc");
  if (!npmrc || !npmrc_has_token(*npmrc)) return std::nullopt;
  auto run = ask(probe.npm, {"whoami"}, probe.home);
  if (!run) return found("npm", "npm", std::nullopt);
  if (run->success) return found("npm", "npm", plain_name(last_line(run->stdout_text)));
  if (run->stderr_text.find("E401") != std::string::npos || run->stderr_text.find("ENEEDAUTH") != std::string::npos) return std::nullopt;
  return found("npm", "npm", std::nullopt);
}

}  // namespace pl::publish::logins
