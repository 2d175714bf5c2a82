// The sign-in the person made with vercel, found without asking anything.
#include "pl/publish/logins.hpp"

namespace pl::publish::logins {

// The credential file is read first, so the program is started only when a non-empty "token"
// string is on disk.
std::optional<ToolLogin> vercel(const Probe& probe) {
  if (!any_holds(probe.home,
                 {"Library/Application Support/com.vercel.cli/auth.json", ".local/share/com.vercel.cli/auth.json"},
                 [](std::string_view t) { return json_has_string(t, "token"); }))
    return std::nullopt;
  auto run = ask(probe.vercel, {"whoami"}, probe.home);
  if (!run) return found("vercel", "vercel", std::nullopt);
  if (run->success) return found("vercel", "vercel", plain_name(last_line(run->stdout_text)));
  // Just these two answers count as signed out; another failure, such as a lost network, keeps the
  // login and leaves the name unknown.
  if (run->stderr_text.find("not valid") != std::string::npos || run->stderr_text.find("No existing credentials") != std::string::npos)
    return std::nullopt;
  return found("vercel", "vercel", std::nullopt);
}

}  // namespace pl::publish::logins
