#pragma once
// `portlark accounts sign-in`: a store's refresh token through the browser.

#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/publish/google_oauth.hpp"

namespace pl::secrets {
class Secrets;
}

namespace pl::cli::sign_in_cmd {

// The one-time setup text for the service word, or the refusal of another word.
Result<std::string> steps_for(std::string_view service);
// The account is usable and its OAuth client is stored.
Status check_client(secrets::Secrets& secrets, std::optional<std::string_view> account);
// The address in the person's browser, with xdg-open from the user PATH.
Status open_browser(const std::string& address);
// The sign-in after the checks; the closing sentence.
Result<std::string> run(secrets::Secrets& secrets, std::string_view service, std::optional<std::string_view> account,
                        const publish::google_oauth::Opener& open);

}  // namespace pl::cli::sign_in_cmd
