// The sign-in the person made with wrangler, found without asking anything.
#include "pl/publish/logins.hpp"

namespace pl::publish::logins {

std::optional<ToolLogin> cloudflare(const Probe& probe) {
  if (!any_holds(probe.home,
                 {"Library/Preferences/.wrangler/config/default.toml", ".wrangler/config/default.toml",
                  ".config/.wrangler/config/default.toml"},
                 [](std::string_view t) { return toml_has_value(t, "oauth_token"); }))
    return std::nullopt;
  auto run = ask(probe.wrangler, {"whoami"}, probe.home);
  if (!run || !run->success) return found("cloudflare", "wrangler", std::nullopt);
  const std::string both = run->stdout_text + "\n" + run->stderr_text;
  if (both.find("not authenticated") != std::string::npos) return std::nullopt;
  return found("cloudflare", "wrangler", wrangler_email(both));
}

}  // namespace pl::publish::logins
