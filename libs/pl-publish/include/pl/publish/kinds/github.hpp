#pragma once
// The GitHub kinds: the gh program and its login outside a destination, the
// git state of a project folder, GitHub's asset names, and the GitHub
// Releases destination with its gh command lines.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/destination.hpp"

namespace pl {
class Context;
}

namespace pl::publish::github {

// PORTLARK_GH when it is set, valid UTF-8 and not blank (as set); else "gh".
std::string gh_program();

// The account gh is signed in as ("api user --jq .login", run in the home
// folder); with a token, that token's account on the public host instead.
// None unless gh ends well with a name of ASCII letters, digits and "-".
inline constexpr std::chrono::seconds kLoginLimit{10};
std::optional<std::string> login_with(const std::optional<std::string>& token, const std::string& program);
std::optional<std::string> login_with(const std::optional<std::string>& token, const std::string& program,
                                      std::chrono::milliseconds limit);

// The login publishing acts as: the stored "github:token"'s when one is
// stored, else gh's own. Kept for kLoginCache in "gh-login.json" in the
// store's "tmp" folder under a key of the program and whether a token is
// stored; none on any failure, and then nothing is kept.
inline constexpr std::chrono::seconds kLoginCache{300};
inline constexpr std::string_view kLoginCacheFile = "gh-login.json";
std::optional<std::string> own_login(Context& ctx, const std::string& program);

// git's standard output (untrimmed) for the arguments, run in the folder
// with a 10-second limit; none unless git ends well.
inline constexpr std::chrono::seconds kGitLimit{10};
std::optional<std::string> git_out(const std::filesystem::path& folder, const std::vector<std::string>& args);

// The git state of a project folder: whether the commit a tag would point at
// is on the remote yet.
struct HeadState {
  std::string commit;
  std::string remote_branch;  // origin's default branch as git names it, "origin/main" when unknown
  bool on_remote = false;     // some remote-tracking branch contains the commit
  friend bool operator==(const HeadState&, const HeadState&) = default;
};
// None for a folder that is no work tree, has no commit or no remote.
std::optional<HeadState> head_state(const std::filesystem::path& folder);

// The name GitHub stores an uploaded release file under.
std::string asset_name(std::string_view name);

// ---- The GitHub Releases destination ----

inline constexpr std::string_view kKind = "github-releases";
inline constexpr std::string_view kDocsUrl = "https://cli.github.com/manual/gh_release_create";
inline constexpr std::string_view kTokenKey = "github:token";

class GitHubReleases final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  bool serves_update_feed(const model::DestinationConfig&) const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  Status check_request(const model::Product&, const model::DestinationConfig&, std::string_view) const override;
  bool uploads_files(const model::DestinationConfig&) const override { return true; }
  bool publishes_notes(const model::DestinationConfig&) const override { return true; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The "draft" setting is exactly "true".
bool draft(const model::DestinationConfig& config);
// A github-releases destination whose "create_repo" is exactly "private".
bool makes_test_repo(const model::DestinationConfig& config);
// The token's host must be the public GitHub host.
Status check_host(const std::filesystem::path& product_dir, const model::DestinationConfig& config);
// The trimmed "repo" setting, written owner/name.
Result<std::string> checked_repo(const model::DestinationConfig& config);
// The tag as gh gets it positionally: never one that reads as an option.
Result<std::string> checked_tag(const PublishInput& input);
// gh of the destination with GH_HOST set to the public host.
model::CommandSpec gh(const model::DestinationConfig& config, std::vector<std::string> args);

model::CommandSpec view_cmd(const PublishInput& input, const std::string& repo);
model::CommandSpec list_cmd(const PublishInput& input, const std::string& repo);
model::CommandSpec create_cmd(const PublishInput& input, const std::string& repo, const std::string& notes,
                              bool not_latest);
model::CommandSpec upload_cmd(const PublishInput& input, const std::string& repo,
                              const std::vector<std::string>& paths, bool clobber);
model::CommandSpec publish_draft_cmd(const PublishInput& input, const std::string& repo, bool not_latest);
model::CommandSpec repo_view_cmd(const model::DestinationConfig& config, const std::string& repo);
model::CommandSpec repo_create_cmd(const model::DestinationConfig& config, const std::string& repo);
model::CommandSpec repo_delete_cmd(const model::DestinationConfig& config, const std::string& repo);

// Whether the release must not take the Latest mark: a newer stable release
// is on the repository. Any failure to tell gives false.
bool latest_mark(const jobs::JobCtx& job, const PublishInput& input, const std::string& repo,
                 const std::filesystem::path& product_dir, const common::Env& env);
// Whether a file differs from the release's asset of its name: by digest when
// the asset has one (and the file can be read), else by size.
bool asset_differs(const model::Artifact& file, const common::ReleaseAsset& asset);

// ---- Deleting a test destination's repository ----

// What an approved "delete_test_repo" request deletes.
struct DeleteTestRepo {
  std::string request_id;
  std::string product_id;
  model::DestinationConfig config;
  std::string repo;
};

// Checks the approved request and starts the job that deletes its repository;
// the request is marked started before the job does anything.
Result<jobs::JobRecord> run_approved_delete(Context& ctx, std::string_view request_id);
// The job's work: waits for the starter's word (false or none: nothing
// happens), deletes the repository with gh, then drops the product's test
// destinations of it. A failed delete marks the request failed.
Result<jobs::JobOutput> delete_repo(Context& ctx, const jobs::JobCtx& job, const DeleteTestRepo& what,
                                    std::future<bool>& go);

}  // namespace pl::publish::github

template <>
struct pl::json::Record<pl::publish::github::HeadState> {
  using T = pl::publish::github::HeadState;
  static constexpr std::string_view name = "HeadState";
  static constexpr auto fields =
      std::make_tuple(Field<&T::commit>{"commit", Need::Required}, Field<&T::remote_branch>{"remote_branch", Need::Required},
                      Field<&T::on_remote>{"on_remote", Need::Required});
};
