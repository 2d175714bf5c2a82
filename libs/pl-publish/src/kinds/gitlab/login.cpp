// The sign-in the person made with glab, found without asking anything.
#include "pl/publish/logins.hpp"

namespace pl::publish::logins {

std::optional<ToolLogin> gitlab(const Probe& probe) {
  std::vector<std::string> args = {"auth", "status"};
  if (probe.gitlab_host) {
    args.emplace_back("--hostname");
    args.push_back(*probe.gitlab_host);
  }
  auto run = ask(probe.glab, args, probe.home);
  if (!run || !run->success) return std::nullopt;
  return found("gitlab", "glab", glab_login_name(run->stdout_text + "\n" + run->stderr_text));
}

}  // namespace pl::publish::logins
