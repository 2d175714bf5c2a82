#pragma once
// Notary keychain profiles: a name under which `notarytool` keeps the
// person's Apple ID, Team ID and app-specific password in their Keychain.
// A profile is made from a form without the password ever standing on a
// command line, checked by asking Apple for its history, and looked for in
// the Keychain without reading it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/model/command.hpp"

namespace pl::package::notary {

// The form that makes a profile, as typed; each check trims for itself.
struct ProfileForm {
  std::string profile;
  std::string apple_id;
  std::string team_id;
  std::string password;  // only ever written to the program's standard input

  // The first problem of the form, none when it is fine.
  std::optional<std::string> problem() const;
};

// Apple's developer account page (Membership details name the Team ID) and
// the Apple Account site (app-specific passwords), as the sentences show them.
inline constexpr std::string_view kDeveloperAccountPage = "developer.apple.com/account";
inline constexpr std::string_view kAppleAccountSite = "account.apple.com";

// How long a profile command may take, and the Keychain lookup.
inline constexpr std::chrono::seconds kProfileLimit{120};
inline constexpr std::chrono::seconds kLookupLimit{10};
// The Keychain account under which `notarytool` keeps a profile.
inline constexpr std::string_view kSavedCredsAccount = "com.apple.gke.notary.tool.saved-creds.";

// The sentence refusing a profile name, none when it is fine.
std::optional<std::string> profile_name_error(std::string_view name);

// PORTLARK_XCRUN when it is set, is UTF-8 and is not blank (used untrimmed),
// else "xcrun". Only the profile commands use it.
std::string xcrun();
model::CommandSpec store_command(const ProfileForm& form);
model::CommandSpec history_command(std::string_view profile);

// What a collecting run answers: the program exited with 0 and was not
// stopped, and its output lines in order of arrival.
struct Collected {
  bool ok = false;
  std::string text;
};
// Runs the command in the temporary folder within `limit`, the input (if
// any) on its standard input and masked in the output; standard output and
// standard error each line followed by a line feed, at most 16 MiB kept.
// An error only when it could not be run.
Result<Collected> run_collect(const model::CommandSpec& command, const std::optional<std::string>& input,
                              std::chrono::milliseconds limit = kProfileLimit);

// Succeeds when the profile signs in; else the advice for what Apple said.
Status test_profile(std::string_view name, std::chrono::milliseconds limit = kProfileLimit);
// Stores the form's profile through `notarytool store-credentials`;
// answers what the program wrote (the password masked).
Result<std::string> store_profile(const ProfileForm& form, std::chrono::milliseconds limit = kProfileLimit);

enum class ProfileState { yes, no, unknown };
// Whether the Keychain holds the profile's item: unknown when `security`
// could not answer (missing, too slow).
ProfileState profile_exists(std::string_view name, std::chrono::milliseconds limit = kLookupLimit);

}  // namespace pl::package::notary
