#pragma once
// The container registry kind: which registry an image goes to, the
// account its token is stored under, whether the Docker engine answers, the
// tags and docker command lines of a publish, its plan and its run.

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::docker {

// The part before the first "/" when it names a host (holds "." or ":", or is
// "localhost"), as written; Docker Hub's registry otherwise.
std::string registry_of(std::string_view image);
// "docker:" and the registry of the "image" setting (Docker Hub's when unset).
std::string account(const model::DestinationConfig& config);

// "docker_running" when `docker info` shows the engine is not running or
// hangs past 15 seconds; none when it answers, when the program is missing
// and for every other failure. Runs the program on the calling thread.
std::optional<Requirement> daemon_requirement(const model::DestinationConfig& config);
std::optional<Requirement> daemon_requirement(const model::DestinationConfig& config, std::chrono::milliseconds limit);
inline constexpr std::chrono::seconds kDaemonLimit{15};

// ---- The Docker destination ----

inline constexpr std::string_view kKind = "docker";
inline constexpr std::string_view kDocsUrl = "https://docs.docker.com/reference/cli/docker/image/push/";
// What the plan shows in place of the folder only the run makes.
inline constexpr std::string_view kConfigPlaceholder = "(private temporary Docker config)";

class Docker final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  bool uploads_files(const model::DestinationConfig&) const override { return false; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The kind's own refusal of a setting value: a `context` or `dockerfile`
// that docker would read as an option; nothing when the value may be used.
std::optional<std::string> check_value(std::string_view key, std::string_view value);
// check_value over every setting, each refusal after the destination's label.
Status check_settings(const model::DestinationConfig& config);
// The "image" setting, never one docker would read as an option.
Result<std::string> checked_image(const model::DestinationConfig& config);
// "latest", "beta" or "alpha": the channel the version really goes out on.
std::string channel_name(const PublishInput& input);
// image:version, then image:channel name.
std::array<std::string, 2> tags(const PublishInput& input, std::string_view image);
// A "platform" setting naming several platforms (a comma in it).
bool multi_platform(const model::DestinationConfig& config);
model::CommandSpec inspect_cmd(const PublishInput& input, std::string_view image);
model::CommandSpec build_cmd(const PublishInput& input, std::string_view image);
model::CommandSpec push_cmd(const PublishInput& input, std::string_view tag);
model::CommandSpec retag_cmd(const PublishInput& input, std::string_view image);
// The plan's note on an image built without "platform": only for the
// processor of the machine that builds it (on an Apple-silicon Mac, "this
// Mac's processor only (arm64)").
std::string own_processor_note(model::Host host, std::string_view processor);
// The command with DOCKER_CONFIG set to the folder.
model::CommandSpec with_config(model::CommandSpec command, std::string_view folder);

// The user name the registry login uses: "username", else the GitHub login
// of a GHCR token, else the Docker ID stored beside a Docker Hub token.
Result<std::string> registry_user(const model::DestinationConfig& config, std::string_view image,
                                  std::string_view token, secrets::Secrets& secrets);
// The image's web page on Docker Hub or GHCR; none elsewhere.
std::optional<std::string> hub_url(std::string_view image);
// Whether docker's answer says the image or tag does not exist.
bool says_missing(std::string_view answer);

}  // namespace pl::publish::docker
