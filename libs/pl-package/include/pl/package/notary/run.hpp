#pragma once
// The notarization run: the file uploaded to Apple's notary service with
// `notarytool submit --wait`, its verdict read, Apple's log fetched when the
// file was not accepted, the ticket stapled when it was; the approval plan
// shown before any of it may run; and plain advice for a failed `notarytool`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/package/notary/auth.hpp"

namespace pl::package {

namespace fs = std::filesystem;

// Apple's verdict.
enum class NotaryStatus { accepted, invalid, rejected, in_progress, unknown };

// One issue of Apple's notary log.
struct NotaryIssue {
  std::string severity = "error";
  std::string message;
  std::optional<std::string> path;
  std::optional<std::string> doc_url;
  std::optional<std::string> architecture;
  friend bool operator==(const NotaryIssue&, const NotaryIssue&) = default;
};

// The result of one notarization.
struct NotaryResult {
  std::string id;
  NotaryStatus status = NotaryStatus::unknown;
  std::string message;
  std::vector<NotaryIssue> issues;  // only when the file was not accepted
  bool stapled = false;
  friend bool operator==(const NotaryResult&, const NotaryResult&) = default;
};

namespace notary {

// The system's temporary folder (TMPDIR, else /tmp): where the profile
// commands run and where a plan shows the upload.
fs::path system_temp();

// The status as `notarytool` writes it; any other text is unknown.
NotaryStatus status_of(std::string_view text);
// "Accepted", "Invalid", "Rejected", "InProgress", "Unknown".
std::string_view status_name(NotaryStatus status);

// The three commands run "xcrun" itself: the override of the profile
// commands does not reach notarization.
model::CommandSpec submit_command(const fs::path& file, const NotaryAuth& auth);
model::CommandSpec log_command(std::string_view id, const NotaryAuth& auth);
model::CommandSpec staple_command(const fs::path& file);

// "{folder}/{bundle's name without its extension}.zip" ("upload.zip" when
// the path has no file name).
fs::path upload_zip_in(const fs::path& folder, const fs::path& bundle);

// The text from the first "{" to the last "}" when it is one JSON value.
std::optional<json::Value> json_object(std::string_view output);
// The verdict of `notarytool submit`; no issues, not stapled.
Result<NotaryResult> parse_submit(std::string_view output);
// The issues of `notarytool log` in order; empty when none can be read.
std::vector<NotaryIssue> parse_log(std::string_view output);

// Notarizes the file as a step of the job: an app bundle is uploaded as a
// ZIP made in a private folder that goes as soon as the upload has ended;
// an Accounts key's file lives until the step ends. Answers the accepted and
// stapled result; a file Apple did not accept is an error carrying the
// result as its data.
Result<NotaryResult> notarize(const jobs::JobCtx& job, const fs::path& file, const NotaryAuth& auth,
                              const std::optional<AccountsKey>& key);

// What the approval request shows; an API key's IDs and path are hidden.
approvals::Plan notarize_plan(const fs::path& file, const NotaryAuth& auth);

// One text of advice for the output of a failed `notarytool`.
std::string explain_failure(std::string_view output);

}  // namespace notary
}  // namespace pl::package

template <>
struct pl::json::Enum<pl::package::NotaryStatus> {
  static constexpr std::string_view names[] = {"accepted", "invalid", "rejected", "in_progress", "unknown"};
};

template <>
struct pl::json::Record<pl::package::NotaryIssue> {
  using T = pl::package::NotaryIssue;
  static constexpr std::string_view name = "NotaryIssue";
  static constexpr auto fields = std::make_tuple(
      Field<&T::severity>{"severity", Need::Required}, Field<&T::message>{"message", Need::Required},
      Field<&T::path>{"path", Need::Optional, Emit::NullIfAbsent},
      Field<&T::doc_url>{"doc_url", Need::Optional, Emit::NullIfAbsent},
      Field<&T::architecture>{"architecture", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::package::NotaryResult> {
  using T = pl::package::NotaryResult;
  static constexpr std::string_view name = "NotaryResult";
  static constexpr auto fields =
      std::make_tuple(Field<&T::id>{"id", Need::Required}, Field<&T::status>{"status", Need::Required},
                      Field<&T::message>{"message", Need::Required}, Field<&T::issues>{"issues", Need::Required},
                      Field<&T::stapled>{"stapled", Need::Required});
};
