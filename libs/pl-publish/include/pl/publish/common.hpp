#pragma once
// What every destination uses to read its settings and secrets, run its
// programs under the publish's time limit with secrets masked, word a failed
// run, talk to a web service, and choose, pin and name the files it sends.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/net/http.hpp"
#include "pl/runner/redact.hpp"

namespace pl::jobs {
class JobCtx;
}
namespace pl::runner {
struct LogLine;
}
namespace pl::secrets {
class Secrets;
}
namespace pl::publish {
struct PublishInput;
}

namespace pl::publish::common {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

// The trimmed value of a setting; nothing when missing or blank.
std::optional<std::string> opt(const model::DestinationConfig& config, std::string_view key);
Result<std::string> req(const model::DestinationConfig& config, std::string_view key, std::string_view label);
// The program for a tool: "tool_path.{tool}" when set, else for "glab" the
// GitLab program, else the tool's name.
std::string tool(const model::DestinationConfig& config, std::string_view name);
model::CommandSpec cmd(std::string program, std::vector<std::string> args, std::string_view cwd);
// The setting "timeout_minutes", or the kind's default when unreadable or zero.
uint64_t timeout_minutes(const model::DestinationConfig& config);
// timeout_minutes as the limit a publish runs its programs under; a huge
// setting saturates to "no practical limit" instead of wrapping around.
std::chrono::milliseconds command_limit(const model::DestinationConfig& config);

// The total limit of every program `exec` starts on this thread while the
// scope lives; a thread is one task here, so other jobs never see it.
class CommandTimeout {
 public:
  explicit CommandTimeout(std::optional<std::chrono::milliseconds> limit);
  ~CommandTimeout();
  CommandTimeout(const CommandTimeout&) = delete;
  CommandTimeout& operator=(const CommandTimeout&) = delete;
  // The limit of the innermost scope on this thread: for a helper thread
  // that runs programs on behalf of the scope's work.
  static std::optional<std::chrono::milliseconds> current();

 private:
  std::optional<std::chrono::milliseconds> saved_;
};
// The limit as the stop sentence words it: "59 seconds", "1 minute".
std::string limit_words(std::chrono::milliseconds limit);

struct Output {
  std::string out;  // standard output, one line feed after each line
  std::string err;  // standard error, likewise
  runner::Redactor redactor;
  std::optional<int32_t> code;  // absent after a signal
  std::optional<int32_t> signal;  // the signal that ended it
};

Result<Output> exec(const jobs::JobCtx& job, const model::CommandSpec& command, const fs::path& base, Env env,
                    std::vector<std::string> secrets);
Result<Output> exec_ok(const jobs::JobCtx& job, const model::CommandSpec& command, const fs::path& base, Env env,
                       std::vector<std::string> secrets);
// The failure of a program that did not end with 0: its command, its exit and
// its last 15 lines, after the sentence that says what went wrong and what to
// do (`why`, else the expiry or kind's sentence for what it said, when any).
std::optional<Error> exec_fail(const model::CommandSpec& command, const Output& output,
                               std::optional<std::string> why = std::nullopt);
// exec with the program's lines (its command line first, masked as exec
// masks them) held back in `held` instead of going to the job: the caller
// shows them (show_lines) or, when they only say what was expected, keeps
// them in the job's log alone (log_lines), out of what the person follows.
Result<Output> exec_held(const jobs::JobCtx& job, const model::CommandSpec& command, const fs::path& base, Env env,
                         std::vector<std::string> secrets, std::vector<runner::LogLine>& held);
void show_lines(const jobs::JobCtx& job, const std::vector<runner::LogLine>& lines);
void log_lines(const jobs::JobCtx& job, const std::vector<runner::LogLine>& lines);
// `git fetch --tags --quiet` in the product folder after a code host made
// the tag, and the line that says whether the next changelog can start at it.
void fetch_tags(const jobs::JobCtx& job, const fs::path& dir, std::string_view tag);
// The first "https://" address in the text that contains `part`.
std::optional<std::string> find_url(std::string_view text, std::string_view part);

// The client every destination and credential check sends through. Without
// following, redirects are answers (a signed request is valid for one host only).
Result<pl::http::Client> http(bool follow_redirects = true);
inline constexpr std::chrono::seconds kHttpTotal{600};
Error http_err(std::string_view what, const pl::http::Request& request, const pl::http::Failure& failure,
               const runner::Redactor& masker);
// The transport failure's text without the request's address.
std::string failure_text(const pl::http::Request& request, const pl::http::Failure& failure);
// Sends the request and reads a successful answer as JSON; a failure to send,
// a refused status or an answer that is not JSON is named by `what`.
Result<json::Value> send_json(pl::http::Client& client, const pl::http::Request& request, std::string_view what,
                              const runner::Redactor& masker, const runner::CancelToken* stop);
// Whether a GET of the address finds something: true for 2xx, false for 404;
// any other status, or no answer within the limit, fails.
Result<bool> remote_exists(pl::http::Client& client, std::string_view address, std::chrono::seconds limit);
Result<pl::http::Answer> check_status(pl::http::Answer answer, std::string_view what, const runner::Redactor& masker);
using pl::http::status_text;
std::chrono::seconds poll_delay(const model::DestinationConfig& config, uint64_t default_seconds);
// Waits between two polls through the clock; "stopped" as soon as the job is.
Status pause(const jobs::JobCtx& job, std::chrono::nanoseconds delay);
// An object with its members in the order given, whatever the program's order:
// request bodies whose services read them as written.
json::Value object_in_order(std::initializer_list<std::pair<std::string, json::Value>> members);

// ---- Secrets and accounts ----

// The destination's account profile ("account" setting), none for the
// default; a malformed one is refused with the label in front.
Result<std::optional<std::string>> profile(const model::DestinationConfig& config);
// The key with "#" and the profile when the destination names one.
Result<std::string> account_for(const model::DestinationConfig& config, std::string_view key);
// The stored secret, exactly as stored; nothing or only white space is missing.
Result<std::string> secret_for(secrets::Secrets& secrets, const model::DestinationConfig& config,
                               std::string_view key);
// Like secret_for, but nothing when no account is named and none is stored:
// the program's own sign-in is used then.
Result<std::optional<std::string>> login_secret_for(secrets::Secrets& secrets, const model::DestinationConfig& config,
                                                    std::string_view key);
Error missing_secret(const model::DestinationConfig& config, std::string_view account);
// The service's name as the person knows it: "GitHub" for "github:token#work".
std::string service_name(std::string_view account);
// "GitHub (work)", or "GitHub (default)" without a readable profile.
std::string account_label(const model::DestinationConfig& config, std::string_view account);

// A private folder ("portlark-" and 6 random characters in the temporary
// folder, mode 700) through which a secret file reaches a program; removed
// with everything in it when the object goes.
class SecretDir {
 public:
  static Result<SecretDir> create();
  ~SecretDir();
  SecretDir(SecretDir&& other) noexcept;
  SecretDir& operator=(SecretDir&& other) noexcept;
  SecretDir(const SecretDir&) = delete;
  SecretDir& operator=(const SecretDir&) = delete;

  const fs::path& path() const { return path_; }
  // Writes the file (mode 600, its folders 700) below the folder; the name
  // may hold sub-folders but never leads out. Gives the file's full path.
  Result<fs::path> write(std::string_view name, std::string_view bytes) const;
  // Gives up the folder: the caller removes it from now on.
  fs::path release() { return std::exchange(path_, fs::path()); }

 private:
  explicit SecretDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// A copy whose named environment variables show "••••" (added when unset).
model::CommandSpec masked(const model::CommandSpec& command, const std::vector<std::string>& names);
// The host (with a non-default port) of a web or other address.
std::string host_of(std::string_view address);
// Where a code-host release and its token go: the "host" setting, else the
// default unless the project's git remote is on another host.
Result<std::string> token_host(const fs::path& product_dir, const model::DestinationConfig& config,
                               std::string_view default_host);
// A test setting naming a web address ("api_base", "token_url"): its value,
// none when unset, or the refusal of any host but this machine.
Result<std::optional<std::string>> test_base(const model::DestinationConfig& config, std::string_view key);

// ---- Files, assets, pins and small texts ----

// The first file of the input, in its order, whose kind is one of `kinds`
// (never null); `what` names the kinds in the refusal.
Result<const model::Artifact*> artifact(const PublishInput& input, const std::vector<std::string_view>& kinds,
                                        std::string_view what);
// The same among the files that pass `test`.
Result<const model::Artifact*> artifact_where(const PublishInput& input, const std::vector<std::string_view>& kinds,
                                              std::string_view what,
                                              const std::function<bool(const model::Artifact&)>& test);
// Records each file's or folder's SHA-256; a missing path keeps its value,
// and so does the folder `pinned_elsewhere` (a site folder, pinned file by file).
Status pin_artifacts(std::vector<model::Artifact>& artifacts, const std::optional<fs::path>& pinned_elsewhere = {});
// Every file still there; the first that is not fails with the gone sentence,
// ending in how it is made again.
Status ensure_present(const std::vector<model::Artifact>& artifacts, std::string_view again = "package again");
// (The check of the approved files when a publish runs is the private copy
// made of them: stage::approved_copies.)
Result<std::string> sha256_of(const model::Artifact& artifact);
// One line of a SHA256SUMS: a name as it goes and its digest.
using SumLine = std::pair<std::string, std::string>;
// The SHA256SUMS text that goes beside the files sent ("{digest}  {name}", by
// name), each file's digest the pinned one and a folder's files each by
// "{folder}/{path inside}", with `more` lines besides; none when there is
// nothing to list, or when a picked file is a SHA256SUMS itself (it goes as it is).
Result<std::optional<std::string>> sums_beside(const std::vector<model::Artifact>& files,
                                               std::vector<SumLine> more = {});
// What the plans of kinds that send SHA256SUMS beside the files say of it.
inline constexpr std::string_view kSumsNote = "SHA256SUMS goes beside the files, with the SHA-256 of each file sent.";
// The folder that stands in a plan for the one the publish writes SHA256SUMS into.
inline constexpr std::string_view kSumsFolderShown = "<made when the publish runs>";
// A release page's files: the given ones, then their SHA256SUMS (sums_beside)
// as one more file, written into `dir`; without `dir` (a plan) the file stands
// in that shown folder. The same files when no sums go with them.
Result<std::vector<model::Artifact>> with_sums(std::vector<model::Artifact> files, const SecretDir* dir);
// Every path setting of the input inside the product folder.
Status check_paths(const PublishInput& input);
Result<fs::path> inside_product(const fs::path& product_dir, std::string_view label, std::string_view key,
                                std::string_view value);
// The product folder joined with the "dir" setting; the product folder when unset.
fs::path package_dir(const fs::path& product_dir, const model::DestinationConfig& config);
// The canonical path, also when its last parts do not exist yet.
fs::path canon_lenient(const fs::path& path);
// The package name in "package.json", "Cargo.toml" or "pyproject.toml".
std::optional<std::string> manifest_name(const fs::path& product_dir, std::string_view file);

// One file attached to a release on a code host.
struct ReleaseAsset {
  std::string name;
  std::optional<std::string> url;
  std::optional<uint64_t> size;
  std::optional<std::string> digest;
  friend bool operator==(const ReleaseAsset&, const ReleaseAsset&) = default;
};
std::vector<ReleaseAsset> release_assets(const json::Value& release);
const ReleaseAsset* find_asset(const std::vector<ReleaseAsset>& assets, std::string_view name);
// The name GitHub gives an uploaded file: "My App (x64).zip" is "My.App.x64.zip".
std::string github_asset_name(std::string_view name);
// The release tag: the "tag_prefix" setting as stored, else the product's prefix; then the version.
std::string tag(const PublishInput& input);
// The tag as a program gets it positionally: never one that reads as an
// option or holds a space or a control character.
Result<std::string> positional_tag(const PublishInput& input, std::string_view program);
std::string file_name(const fs::path& path);
// "999 B", "1.5 KB", "2.5 MB" (decimal units, one digit after the point).
std::string size(uint64_t bytes);
std::string goes_to(std::string_view what, std::string_view where);
std::string p(const fs::path& path);
std::string s(std::string_view text);
// Whether a word a program takes positionally would read as an option
// (a leading "-") or split apart (white space or a control character).
bool reads_as_option(std::string_view word);

}  // namespace pl::publish::common
