/*
 * Checks, stores and tests the keychain profiles that notarytool signs in with. Input is validated
 * first, then a command is built and run_collect runs it under a time limit, keeping its output. A
 * program that fails has that output turned into advice, while a failure to run it at all is
 * passed on as it is. The password travels on standard input and not among the arguments.
 */
#include "pl/package/notary/profiles.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "pl/base/crypto.hpp"
#include "pl/base/text.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/notary/run.hpp"
#include "pl/runner/run.hpp"

namespace pl::package::notary {

namespace {

// Plain ASCII ranges do not depend on the locale, and each byte of a non-ASCII letter fails them.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode(s)); }

// The program's text with the advice for it, or nothing when it succeeded.
Status judged(const Result<Collected>& run) {
  if (!run) return std::unexpected(run.error());
  if (run->ok) return ok();
  return std::unexpected(msg(explain_failure(run->text)));
}

}  // namespace

std::optional<std::string> profile_name_error(std::string_view name) {
  const std::string_view n = text::trim_unicode(name);
  size_t chars = 0;
  // decode_at moves i past one character, so the length is in characters, not bytes: "éa" is three
  // bytes but counts as 2 and gets the length message.
  for (size_t i = 0; i < n.size(); ++chars) text::decode_at(n, i);
  if (chars < 3) return "A profile name has at least 3 characters, like portlark.";
  if (!std::ranges::all_of(n, name_char)) return "A profile name uses letters, digits, dots, dashes and underscores only.";
  return std::nullopt;
}

// Reports the first problem only, in the order profile, Apple ID, team, password.
std::optional<std::string> ProfileForm::problem() const {
  if (auto e = profile_name_error(profile)) return e;
  // Spaces around the address are tolerated, since store_command trims them; a space inside it is
  // not.
  if (apple_id.find('@') == std::string::npos || text::has_unicode_space(text::trim_unicode(apple_id)))
    return "The Apple ID is the email address you sign in to Apple with.";
  const std::string_view team = text::trim_unicode(team_id);
  // size() counts bytes, which equals characters here because the second test admits ASCII only.
  if (team.size() != 10 || !std::ranges::all_of(team, ascii_alnum))
    return fmt::format("A Team ID is 10 letters and digits, like AB12CD34EF ({}, Membership details).",
                       kDeveloperAccountPage);
  if (text::trim_unicode(password).empty())
    return fmt::format(
        "The app-specific password is empty. Make one at {}: Sign-In and Security, App-Specific Passwords (it needs "
        "two-factor authentication).",
        kAppleAccountSite);
  return std::nullopt;
}

std::string xcrun() {
  const char* v = std::getenv("PORTLARK_XCRUN");
  // An unset, blank or non-UTF-8 value falls back to the plain name, while an accepted one is used
  // untrimmed.
  if (v != nullptr && text::is_utf8(v) && !text::trim_unicode(v).empty()) return v;
  return "xcrun";
}

// Leaves the password out on purpose: arguments can be seen in the process list. store_profile
// supplies it as input.
model::CommandSpec store_command(const ProfileForm& form) {
  return exec::cmd(xcrun(), std::array<std::string, 7>{"notarytool", "store-credentials", trimmed(form.profile),
                                                       "--apple-id", trimmed(form.apple_id), "--team-id",
                                                       trimmed(form.team_id)});
}

// Listing past submissions requires a sign-in, so its exit status shows whether the profile works.
model::CommandSpec history_command(std::string_view profile) {
  return exec::cmd(xcrun(), std::array<std::string, 6>{"notarytool", "history", "--keychain-profile", trimmed(profile),
                                                       "--output-format", "json"});
}

Result<Collected> run_collect(const model::CommandSpec& command, const std::optional<std::string>& input,
                              std::chrono::milliseconds limit) {
  runner::RunOptions opts;
  opts.timeout = limit;
  opts.input = input;
  if (input) {
    // The text without its final line feed is one of its lines: a password
    // written as "{}\n" is masked when the program echoes it.
    std::string_view body = *input;
    if (body.ends_with('\n')) body.remove_suffix(1);
    // The redactor must know the secret before the run starts, as output is handled while the
    // program is still running.
    for (auto& part : runner::secret_parts(body)) opts.redactor.add(std::move(part));
  }
  exec::KeptLines kept;
  auto outcome = PL_TRY(runner::run(command, system_temp(), std::move(opts), [&](const runner::LogLine& l) {
    if (l.stream != runner::Stream::info) kept.push(l.text);
  }));
  // A program that ran and failed is still a value here, with ok set to false, so that judged can
  // explain its text.
  return Collected{outcome.ok(), std::move(kept).take()};
}

Status test_profile(std::string_view name, std::chrono::milliseconds limit) {
  if (auto e = profile_name_error(name)) return std::unexpected(msg(*e));
  return judged(run_collect(history_command(name), std::nullopt, limit));
}

Result<std::string> store_profile(const ProfileForm& form, std::chrono::milliseconds limit) {
  if (auto e = form.problem()) return std::unexpected(msg(*e));
  std::optional<std::string> input = trimmed(form.password) + "\n";
  auto run = run_collect(store_command(form), input, limit);
  // Comes before judged, whose failure returns early and would skip the wipe.
  crypto::memzero(input->data(), input->capacity());
  PL_TRY(judged(run));
  // Dereferencing is valid because judged passes only a run that has a value.
  return std::move(run->text);
}

ProfileState profile_exists(std::string_view name, std::chrono::milliseconds limit) {
  const std::string account = std::string(kSavedCredsAccount) + trimmed(name);
  auto got = runner::capture(exec::cmd("security", {"find-generic-password", "-a", account}), system_temp(),
                             limit);
  if (got) return ProfileState::yes;
  const auto* failed = got.error().get_if<error::CommandFailed>();
  // An exit code other than zero, such as 44, means the lookup ran and found nothing usable. An
  // error without a code, for example when the program could not start, says nothing about the
  // profile and gives unknown.
  return failed && failed->code && *failed->code != 0 ? ProfileState::no : ProfileState::unknown;
}

}  // namespace pl::package::notary
