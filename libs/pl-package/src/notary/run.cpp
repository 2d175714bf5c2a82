/*
 * Sends a file to Apple's notary service and staples the ticket once it is accepted. notarize
 * prepares the sign-in, zips a directory, submits and waits, then either staples or fetches the
 * log and returns an error that carries the issues. The command builders serve both that run and
 * notarize_plan, which describes the same steps for approval without running them. The parsers
 * read the tools' JSON answers, and explain_failure turns raw tool output into advice.
 */
#include "pl/package/notary/run.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/temp_folder.hpp"
#include "pl/package/zip.hpp"
#include "pl/model/host.hpp"

namespace pl::package::notary {

namespace {

struct StatusWords {
  NotaryStatus status;
  std::string_view tool;  // as notarytool writes it
  std::string_view name;  // in messages
};
// Rows must follow the enum's order, because status_name uses the enum value as an index.
constexpr std::array<StatusWords, 5> kStatuses{{
    {NotaryStatus::accepted, "Accepted", "Accepted"},
    {NotaryStatus::invalid, "Invalid", "Invalid"},
    {NotaryStatus::rejected, "Rejected", "Rejected"},
    {NotaryStatus::in_progress, "In Progress", "InProgress"},
    {NotaryStatus::unknown, "", "Unknown"},
}};

constexpr std::string_view kWaiting = "Waiting for Apple. This usually takes a few minutes.";
constexpr std::string_view kHidden = "\u2022\u2022\u2022\u2022";
// Bytes that are not UTF-8 are replaced, so the result is for messages and must not be used to
// open the file.
std::string file_name(const fs::path& file) { return text::from_utf8_lossy(file.filename().native()); }

// A missing key and a value of another type give the same empty result.
std::optional<std::string> string_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  if (found == nullptr) return std::nullopt;
  if (const auto* s = found->as_string()) return *s;
  return std::nullopt;
}

}  // namespace

// A path without a folder runs in the temporary folder.
fs::path system_temp() { return exec::run_dir(fs::path()); }

// The match is exact, including case and spaces: "In Progress" is recognised, "in progress"
// becomes unknown. The unknown row is skipped, as its empty text is no real status.
NotaryStatus status_of(std::string_view text) {
  for (const auto& s : kStatuses)
    if (s.status != NotaryStatus::unknown && s.tool == text) return s.status;
  return NotaryStatus::unknown;
}

std::string_view status_name(NotaryStatus status) { return kStatuses[static_cast<size_t>(status)].name; }

// With --wait the tool returns once processing has finished, so a single call yields both the id
// and the verdict.
model::CommandSpec submit_command(const fs::path& file, const NotaryAuth& auth) {
  return exec::cmd("xcrun", std::array<std::string, 3>{"notarytool", "submit", exec::arg(file)}, auth_args(auth),
                   std::array<std::string_view, 3>{"--wait", "--output-format", "json"});
}

model::CommandSpec log_command(std::string_view id, const NotaryAuth& auth) {
  return exec::cmd("xcrun", std::array<std::string_view, 3>{"notarytool", "log", id}, auth_args(auth));
}

model::CommandSpec staple_command(const fs::path& file) {
  return exec::cmd("xcrun", std::array<std::string, 3>{"stapler", "staple", exec::arg(file)});
}

fs::path upload_zip_in(const fs::path& folder, const fs::path& bundle) {
  // "Demo.app" becomes "Demo.zip". A path that ends in a separator has an empty filename and
  // becomes "upload.zip".
  fs::path stem = bundle.filename().empty() ? fs::path("upload") : bundle.stem();
  return folder / (stem.native() + ".zip");
}

// Tolerates text around the object: in `Done {"id":"1"} bye` the slice runs from the first brace
// to the last. Two separate objects would be sliced as one piece, which is not a single JSON
// value.
std::optional<json::Value> json_object(std::string_view output) {
  const size_t first = output.find('{');
  const size_t last = output.rfind('}');
  // The last test catches a closing brace that stands only before the opening one, which would
  // make the length below wrap around.
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  auto v = json::parse_value(output.substr(first, last - first + 1));
  if (!v) return std::nullopt;
  return std::move(*v);
}

Result<NotaryResult> parse_submit(std::string_view output) {
  auto v = json_object(output);
  if (!v) return std::unexpected(msg(fmt::format("notarytool did not answer with a result: {}", exec::tail(output, 5))));
  auto id = string_at(*v, "id");
  auto status = string_at(*v, "status");
  if (!id || !status)
    return std::unexpected(
        msg(fmt::format("notarytool answered without an id and status: {}", exec::tail(output, 5))));
  // An unfamiliar status word is no error; it becomes unknown, which notarize treats as not
  // accepted. Issues and the stapled flag start empty and are filled in there.
  return NotaryResult{*id, status_of(*status), string_at(*v, "message").value_or(""), {}, false};
}

// Cannot report failure: a log without JSON, or whose issues are null or absent, gives an empty
// list.
std::vector<NotaryIssue> parse_log(std::string_view output) {
  std::vector<NotaryIssue> out;
  auto v = json_object(output);
  if (!v) return out;
  const json::Value* issues = v->find("issues");
  if (issues == nullptr || issues->as_array() == nullptr) return out;
  for (const auto& item : *issues->as_array()) {
    NotaryIssue issue;
    if (item.as_object() != nullptr) {
      // An issue without a severity counts as an error, so notarize includes it in its problem
      // count.
      issue.severity = string_at(item, "severity").value_or("error");
      issue.message = string_at(item, "message").value_or("");
      issue.path = string_at(item, "path");
      issue.doc_url = string_at(item, "docUrl");
      issue.architecture = string_at(item, "architecture");
    }
    // Items that are not objects are added too, with default fields, so the list stays as long as
    // the array.
    out.push_back(std::move(issue));
  }
  return out;
}

Result<NotaryResult> notarize(const jobs::JobCtx& job, const fs::path& file, const NotaryAuth& auth,
                              const std::optional<AccountsKey>& key) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return std::unexpected(not_found(exec::arg(file)));
  // Held until this step ends, whichever way it ends.
  Materialized signin = PL_TRY(materialize(auth, key));
  // Checked before any upload, so a wrong key path fails at once and by name, not as a tool error
  // later.
  if (const auto* api = std::get_if<ApiKey>(&signin.auth); api && !fs::is_regular_file(api->key_path, ec))
    return std::unexpected(not_found("API key file " + exec::arg(api->key_path)));
  const fs::path dir = exec::run_dir(file);

  // Declared outside the block because the ZIP has to survive until the submission returns.
  std::optional<TempFolder> staging;
  fs::path upload = file;
  if (fs::is_directory(status)) {
    staging = PL_TRY(TempFolder::make(kTempNotarize));
    upload = upload_zip_in(staging->path(), file);
    PL_TRY(zip::make_zip(file, upload, zip::Top::folder, job));
  }
  job.line({runner::Stream::info, std::string(kWaiting)});
  const auto submit = submit_command(upload, signin.auth);
  // The exit code is not tested here. The JSON answer decides, and the code only goes into the
  // error when that answer cannot be parsed.
  exec::Probe answer = PL_TRY(exec::probe(submit, dir, job));
  staging.reset();  // the upload is done: the ZIP goes now

  auto parsed = parse_submit(answer.stdout);
  if (!parsed)
    return std::unexpected(
        command_failed(submit.display(), answer.code, exec::tail(answer.text(), exec::kTailLines), answer.signal));
  NotaryResult result = std::move(*parsed);
  if (result.status == NotaryStatus::accepted) {
    // Staples the original file, not the ZIP, since a ticket cannot be attached to a ZIP archive.
    // If stapling fails the whole step fails, even though Apple accepted the submission.
    PL_TRY(exec::step(staple_command(file), dir, job));
    result.stapled = true;
    return result;
  }
  // The log is an extra: if it cannot be fetched, the issues stay empty and the rejection below is
  // still reported.
  if (auto log = exec::probe(log_command(result.id, signin.auth), dir, job)) result.issues = parse_log(log->stdout);
  // Warnings stay in the attached data but are not counted. One error and two warnings read as "1
  // problem".
  const auto errors = std::ranges::count_if(result.issues, [](const NotaryIssue& i) { return i.severity == "error"; });
  return std::unexpected(with_data(fmt::format("Apple did not accept {} ({}, {} problem{})", file_name(file),
                                               status_name(result.status), errors, errors == 1 ? "" : "s"),
                                   json::to_value(result)));
}

approvals::Plan notarize_plan(const fs::path& file, const NotaryAuth& auth) {
  NotaryAuth shown = auth;
  std::string signin;
  if (const auto* p = std::get_if<KeychainProfile>(&auth)) {
    signin = fmt::format("Signs in with the keychain profile \"{}\".", p->name);
  } else if (std::holds_alternative<ApiKey>(auth)) {
    // The plan displays the full command, so the key's ID, issuer and path are replaced before
    // submit_command sees them.
    shown = ApiKey{std::string(kHidden), std::string(kHidden), "(the API key file)"};
    signin = "Signs in with an App Store Connect API key (hidden).";
  } else {
    signin = "Signs in with the App Store Connect key from Accounts.";
  }
  const std::string name = file_name(file);
  approvals::Plan plan;
  plan.title = "Notarize " + name;
  plan.destination = "Apple notary service";
  fs::path upload = file;
  std::error_code ec;
  // The extension also counts, so an app that does not exist yet is still planned with its
  // compress step.
  if (fs::is_directory(file, ec) || file.extension() == ".app") {
    // A path for display only; notarize makes its own temporary folder for the ZIP.
    upload = upload_zip_in(system_temp() / kTempNotarize, file);
    plan.steps.push_back(
        approvals::PlanStep::run(fmt::format("Compress {} for upload", name), zip::zip_command(file, upload)));
  }
  plan.steps.push_back(approvals::PlanStep::run(
      fmt::format("Upload {} to the Apple notary service and wait for the result (usually a few minutes)",
                  file_name(upload)),
      submit_command(upload, shown)));
  plan.steps.push_back(approvals::PlanStep::run(
      fmt::format("Staple the ticket to {} so it opens without a network check", name), staple_command(file)));
  plan.files.push_back(exec::arg(file));
  // A submission cannot be withdrawn from Apple's records.
  plan.irreversible = true;
  plan.notes = {std::move(signin),
                "Apple keeps a record of every submission. The file must be signed with Developer ID and the "
                "hardened runtime."};
  return plan;
}

// The first matching group wins, so the order matters: text with both "401" and "network" gets the
// credentials advice. Matching ignores ASCII case, and output that fits no group is returned as
// its own last lines.
std::string explain_failure(std::string_view output) {
  const std::string lower = text::to_ascii_lower(output);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("unable to authenticate") || has("401") || has("invalid credentials"))
    return "Apple did not accept these credentials. Use an app-specific password (account.apple.com, Sign-In and "
           "Security, App-Specific Passwords), not your Apple ID password, and check the Team ID.";
  // "could not find" alone is too general, so it counts only together with "profile".
  if (has("no keychain password item found") || has("keychain item") || (has("could not find") && has("profile")))
    return fmt::format("No profile with that name is in the {}. Make it here (Apple ID, Team ID, app-specific "
                       "password), or with xcrun notarytool store-credentials.",
                       model::keychain());
  if (has("agreement"))
    return "Apple says an agreement is waiting: sign the latest Apple Developer Program License Agreement at "
           "developer.apple.com/account, then try again.";
  if (has("could not connect") || has("offline") || has("network"))
    return "Could not reach Apple. Check the internet connection and try again.";
  return exec::tail(output, 6);
}

}  // namespace pl::package::notary
