#include "pl/cli/sign_in_cmd.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/publish/kinds/chrome.hpp"
#include "pl/runner/cancel.hpp"
#include "pl/runner/open.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"
#include "pl/tools/known.hpp"
#include "pl/model/host.hpp"

namespace pl::cli::sign_in_cmd {

namespace {

constexpr std::chrono::seconds kSignInLimit{300};

constexpr std::string_view kChromeSteps =
    "Before you sign in (once, in Google Cloud):\n"
    "  1. Turn on the Chrome Web Store API: "
    "https://console.cloud.google.com/apis/library/chromewebstore.googleapis.com\n"
    "  2. Set up the OAuth consent screen: user type External, add yourself as a test user, then PUBLISH the app\n"
    "     (status \"In production\"), or the sign in expires after 7 days.\n"
    "  3. Create an OAuth client of type Desktop app: https://console.cloud.google.com/apis/credentials\n"
    "  4. Store its ID and secret: portlark accounts set chrome:client_id, then portlark accounts set "
    "chrome:client_secret";

}  // namespace

Result<std::string> steps_for(std::string_view service) {
  const std::string_view word = text::trim_unicode(service);
  if (word == "chrome" || word == publish::chrome::kKind)
    return std::string(kChromeSteps) + (model::app_here() ? "\n     (in the app: Accounts, Chrome Web Store)." : ".");
  return std::unexpected(msg(fmt::format("There is no sign in for \"{}\". It exists for: chrome.", word)));
}

Status check_client(secrets::Secrets& secrets, std::optional<std::string_view> account) {
  auto profile = PL_TRY(secrets::parse_profile(account.value_or("")));
  std::optional<std::string_view> view;
  if (profile) view = *profile;
  PL_TRY(publish::google_oauth::client_credentials(secrets, view));
  return {};
}

Status open_browser(const std::string& address) {
  PL_TRY(runner::check_web_address(address));
  auto opener = tools::find("xdg-open");
  if (!opener) return std::unexpected(not_installed("xdg-open"));
  return runner::open_web_address(opener->string(), address, store::home_dir());
}

Result<std::string> run(secrets::Secrets& secrets, std::string_view service, std::optional<std::string_view> account,
                        const publish::google_oauth::Opener& open) {
  PL_TRY(steps_for(service));
  auto profile = PL_TRY(secrets::parse_profile(account.value_or("")));
  // Ctrl-C ends the process, and the listener with it: nothing else cancels.
  const runner::CancelToken never;
  return publish::google_oauth::sign_in(publish::google_oauth::Endpoints::defaults(), kSignInLimit, secrets, never,
                                        std::move(profile), open);
}

}  // namespace pl::cli::sign_in_cmd
