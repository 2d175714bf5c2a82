#pragma once
// Repository files and release lookups through gh, shared by the Homebrew
// tap, the Scoop bucket and winget: command lines, the readings of gh's
// answers, and the two shared run steps.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/destination.hpp"

namespace pl::jobs {
class JobCtx;
}

namespace pl::publish::repo_files {

// Whether the text is a GitHub repository "owner/name": an owner of ASCII
// letters, digits and "-" not beginning with "-", a name of letters, digits,
// ".", "-" and "_" other than "." and "..". Anything else could change a
// gh api path or read as an option.
bool github_repo(std::string_view repo);
// Whether the text may name a file inside a repository folder: ASCII letters,
// digits, ".", "-", "_", "+" and "@", not empty, not beginning with "." or "-".
bool file_stem(std::string_view name);
// The refusals of the two: "{label}: the repository is written owner/name,
// not ...", and "{label}: the name ... cannot name a file in the {where}. ...".
Status check_repo(const model::DestinationConfig& config, std::string_view repo);
Status check_name(const model::DestinationConfig& config, std::string_view name, std::string_view where);

// gh of the destination ("tool_path.gh", else "gh") with these arguments;
// none of these builders runs anything or sets an environment.
model::CommandSpec gh_cmd(const model::DestinationConfig& config, std::vector<std::string> args);
model::CommandSpec contents_get(const model::DestinationConfig& config, const std::string& repo,
                                const std::string& path, const std::optional<std::string>& ref);
model::CommandSpec contents_put(const model::DestinationConfig& config, const std::string& repo,
                                const std::string& path, const std::string& body_file);
model::CommandSpec repo_view_cmd(const PublishInput& input, const std::string& repo);
model::CommandSpec repo_create_cmd(const PublishInput& input, const std::string& repo, const std::string& description);
model::CommandSpec release_view_cmd(const PublishInput& input, const std::string& repo);

// A repository file as a contents read gives it back.
struct ExistingFile {
  std::optional<std::string> content;
  std::optional<std::string> sha;
  friend bool operator==(const ExistingFile&, const ExistingFile&) = default;
};
Result<ExistingFile> existing_file(std::string_view answer);
// The body of a contents write: message, content (base64), then sha and
// branch when given, in that order.
json::Value put_body(std::string_view message, std::string_view content, const std::optional<std::string>& sha,
                     const std::optional<std::string>& branch);
// The download address of the release file standing for `file_name`.
Result<std::string> asset_url_in(const PublishInput& input, const std::string& repo, const std::string& file_name,
                                 std::string_view answer);
// "https://github.com/{repo}/releases/download/{tag}/{name}", the name
// percent-encoded (unreserved characters and "+" kept).
std::string asset_url(std::string_view repo, std::string_view tag, std::string_view asset_name);

// The address with every occurrence of the version replaced by the
// placeholder ("#{version}", "$version"), so the manifest updates itself.
std::string versioned(std::string_view address, std::string_view version, std::string_view placeholder);

// What the tap and the bucket need: gh, their repository setting, the
// release repository and the optional GitHub token, in that order.
std::vector<Requirement> repo_file_needs(std::string key, std::string label, std::string help);
// GH_TOKEN set to the destination's stored "github:token"; nothing without one.
Result<common::Env> token_env(secrets::Secrets& secrets, const model::DestinationConfig& config);
// A plan step whose command shows no token.
void add_step(approvals::Plan& plan, std::string description, const model::CommandSpec& command);
// The plan step that finds the chosen files in the release of `repo`.
void add_release_step(approvals::Plan& plan, const PublishInput& input, const std::string& repo,
                      const std::vector<std::string>& files);

// Proves that the release exists and gives gh's answer; `what` names what
// downloads from it ("cask"), `files` the chosen files' names.
Result<std::string> read_release(const jobs::JobCtx& job, const PublishInput& input, const std::string& repo,
                                 std::string_view what, const std::vector<std::string>& files, const common::Env& env);

struct Committed {
  bool unchanged = false;
  std::optional<std::string> commit;  // after a write whose answer names it
};
// Writes the text into the repository file unless it already holds exactly
// that, making the repository (public, with a README) when there is none.
Result<Committed> commit_text(const jobs::JobCtx& job, const PublishInput& input, const std::string& repo,
                              const std::string& path, std::string_view text, std::string_view message,
                              const std::optional<std::string>& branch, std::string_view description,
                              const common::Env& env);

// The product's summary (else its name), trimmed, without trailing full stops.
std::string described(const PublishInput& input);

}  // namespace pl::publish::repo_files
