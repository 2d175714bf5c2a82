#pragma once
// The GitLab kinds: the glab program, the host and project a destination
// names, the public addresses of released files, the glab command lines, and
// the GitLab Releases destination.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::gitlab {

// PORTLARK_GLAB when it is set, valid UTF-8 and not blank (as set); else "glab".
std::string glab_program();
// The host (and port) of an address a person typed, in the case typed; none
// for another scheme than http(s), a path, or characters no host has.
std::optional<std::string> host_of(std::string_view text);
// The "host" setting without its scheme and trailing slashes; none when unset.
std::optional<std::string> host_name(const model::DestinationConfig& config);

// ---- Addresses ----

// "https://" and the host (the public host when none is set), whatever scheme
// the setting was written with.
std::string base_url(const model::DestinationConfig& config);
// The project's address, given to glab after "-R".
std::string repo_arg(const model::DestinationConfig& config, std::string_view project);
// The "repo" setting without slashes at both ends and trailing ".git"s; it
// must hold a "/" and no white space.
Result<std::string> repo(const PublishInput& input);
// Where a version's release files are downloaded ("{base}/{project}/-/releases/
// {tag}/downloads"); none without a "repo" setting. The "tag_prefix" setting,
// when present, wins over the product's prefix.
std::optional<std::string> download_base(const model::DestinationConfig& config, std::string_view tag_prefix,
                                         std::string_view version);
// The address that always serves the newest release's file of that name.
std::optional<std::string> feed_url(const model::DestinationConfig& config, std::string_view file_name);

// ---- glab ----

// One asset link of a release, as glab shows it.
struct Link {
  std::optional<uint64_t> id;
  std::string name;
  std::optional<std::string> direct_asset_url;
  friend bool operator==(const Link&, const Link&) = default;
};

// "{path}#{file name}#package": upload into the package registry, linked under the name.
std::string asset_arg(const model::Artifact& file);
// The links at "/assets/links", or of the value itself when it is an array;
// elements without a text "name" are skipped.
std::vector<Link> links_of(const json::Value& value);
// The release's files: every file but the update feeds, then the feeds, each
// in the request's order.
std::vector<const model::Artifact*> release_files(const PublishInput& input);
// The release files, refused when one is a folder or has a "#" in its path
// (glab reads it as the end of the path); the first that fails decides.
Result<std::vector<const model::Artifact*>> checked_files(const PublishInput& input);

// glab of the destination with GITLAB_HOST set to the host the release goes to.
model::CommandSpec glab(const PublishInput& input, std::vector<std::string> args);
model::CommandSpec view_cmd(const PublishInput& input, std::string_view project);
model::CommandSpec create_cmd(const PublishInput& input, std::string_view project, std::string_view notes_file);
model::CommandSpec upload_cmd(const PublishInput& input, std::string_view project,
                              const std::vector<std::string>& assets);
using Fields = std::vector<std::pair<std::string, std::string>>;
model::CommandSpec api_cmd(const PublishInput& input, std::string_view project, std::string_view method,
                           std::optional<uint64_t> link_id, const Fields& fields);
// The command as a run starts it: glab never prompts, checks for updates or
// sends telemetry (a variable the command sets already is kept).
model::CommandSpec run_spec(model::CommandSpec command);

// ---- The GitLab Releases destination ----

inline constexpr std::string_view kKind = "gitlab-releases";
inline constexpr std::string_view kDocsUrl = "https://docs.gitlab.com/cli/release/create/";
inline constexpr std::string_view kTokenKey = "gitlab:token";
inline constexpr std::string_view kTokenHostKey = "gitlab:host";

class GitlabReleases final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  bool uploads_files(const model::DestinationConfig&) const override { return true; }
  bool publishes_notes(const model::DestinationConfig&) const override { return true; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

}  // namespace pl::publish::gitlab

template <>
struct pl::json::Record<pl::publish::gitlab::Link> {
  using T = pl::publish::gitlab::Link;
  static constexpr std::string_view name = "Link";
  static constexpr auto fields =
      std::make_tuple(Field<&T::id>{"id", Need::Default}, Field<&T::name>{"name", Need::Required},
                      Field<&T::direct_asset_url>{"direct_asset_url", Need::Default});
};
