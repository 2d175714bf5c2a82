#pragma once
// The Homebrew tap destination, and the repository files and release lookups
// through gh that the tap, the Scoop bucket and winget share: command lines,
// the readings of gh's answers, and the two shared run steps.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/destination.hpp"

namespace pl::jobs {
class JobCtx;
}

namespace pl::publish::homebrew {

// ---- Repository files and releases through gh ----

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

// ---- Formula and cask text ----

// Safe inside a double-quoted Ruby string: "\" doubled, "\"" and "#{" escaped,
// control characters written as "\xHH" so the string stays on its line.
std::string ruby(std::string_view text);
// The product's summary (else its name), trimmed, without trailing full stops.
std::string described(const PublishInput& input);
// That escaped for Ruby.
std::string desc(const PublishInput& input);
// "x86_64" or "arm64" when the file name marks one such processor.
std::optional<std::string> arch_word(std::string_view file_name);
// The formula's Ruby class by Homebrew's rule: "acme-notes" is AcmeNotes,
// "tool@2" ToolAT2, "a+b" Axb.
std::string class_name(std::string_view name);
std::string cask(const PublishInput& input, std::string_view token, std::string_view url, std::string_view sha256,
                 std::string_view homepage, std::string_view app, const std::optional<std::string>& arch);
std::string formula(const PublishInput& input, std::string_view name, std::string_view url, std::string_view sha256,
                    std::string_view homepage, const std::optional<std::string>& arch);

// False when the file's name says it is for Windows or Linux.
bool for_a_mac(const model::Artifact& artifact);

// ---- The destination ----

inline constexpr std::string_view kKind = "homebrew";
inline constexpr std::string_view kDocsUrl = "https://docs.brew.sh/How-to-Create-and-Maintain-a-Tap";
inline constexpr std::string_view kTapDescription = "Homebrew tap made by Portlark";

// The resolved target of one publish.
struct Spec {
  std::string tap;
  std::string repo;
  std::string name;                           // ends in "@beta" or "@alpha" for a channel cask
  std::string path;                           // "Casks/{name}.rb" or "Formula/{name}.rb"
  const model::Artifact* artifact = nullptr;  // borrowed from the input
  bool formula = false;
};
Result<Spec> spec(const PublishInput& input);

class Homebrew final : public Destination {
 public:
  DestinationInfo info() const override;
  bool uploads_files(const model::DestinationConfig&) const override { return true; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The .app names at the top of a ZIP or inside a DMG, sorted; none when they
// cannot be read.
std::vector<std::string> apps_in(const jobs::JobCtx& job, const PublishInput& input, const std::filesystem::path& file);
// Chooses among the names (the fallback, else the first) and logs the choice.
std::string app_name(const jobs::JobCtx& job, std::string_view file_name, const std::vector<std::string>& names,
                     const std::string& fallback);

}  // namespace pl::publish::homebrew
