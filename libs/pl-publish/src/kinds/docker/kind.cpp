#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/secrets.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/setting_help.hpp"
#include "pl/publish/logins.hpp"

namespace pl::publish::docker {

namespace {

model::CommandSpec docker(const PublishInput& input, std::vector<std::string> args) {
  return common::cmd(common::tool(input.config, "docker"), std::move(args),
                     common::opt(input.config, "dir").value_or(""));
}

}  // namespace

DestinationInfo Docker::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Docker registry";
  d.platforms = {model::Platform::linux, model::Platform::api, model::Platform::web};
  d.automation = Automation::full;
  d.requirements = {
      Requirement::tool("docker", "Docker",
                        model::this_host() == model::Host::mac ? std::string("Docker Desktop, OrbStack or Colima")
                                                               : tools::hint_on("docker", "")),
      Requirement(RequirementKind::setting, "image", "Image",
                  fmt::format("e.g. {}/toviklabs/app or toviklabs/app", hosts::kGhcrHost)),
      Requirement(RequirementKind::setting, "username", "Registry user name",
                  "Your Docker Hub or GitHub user. Only with a token from Accounts"),
      Requirement(RequirementKind::secret, "docker:<registry>", "Registry token",
                  "Only when docker is not logged in (docker login): Docker Hub: Account settings, Personal access "
                  "tokens. GHCR: a classic token with write:packages (a fine-grained token does not work for "
                  "packages)"),
      Requirement(RequirementKind::secret, "dockerhub:user", "Docker ID",
                  "Your Docker ID (not your email). GHCR needs none: it signs in as the token's GitHub login."),
  };
  for (size_t i = 2; i < d.requirements.size(); ++i) d.requirements[i].optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("dockerfile", "Dockerfile", "Path of the Dockerfile. Dockerfile in the build folder when empty."),
      Requirement::setting("context", "Build folder", "The folder docker builds from. The product folder when empty."),
      Requirement::setting("platform", "Platforms", "Comma list for one multi-architecture image, e.g. linux/amd64,linux/arm64. This Mac's processor " "only when empty."),
      Requirement::setting("dir", "Subfolder", std::string(setting_help::kSubfolder)),
  };
  d.reads = {"context", "dockerfile", "image", "platform", "username", "dir"};
  d.check_setting = &check_value;
  d.shareable = {"image", "username", "dockerfile", "context", "platform", "dir"};
  const std::string hub = "docker:" + std::string(hosts::kDockerHubHost);
  const std::string ghcr = "docker:" + std::string(hosts::kGhcrHost);
  d.timeout_minutes = 90;
  d.services = {{hub, "Docker Hub"}, {std::string(kKind), ""}};
  d.lives = {{hub, "Docker Hub", std::nullopt, "https://app.docker.com/settings/personal-access-tokens", nullptr, 11},
              {ghcr, "GitHub Container Registry", std::nullopt,
               std::string(hosts::kGitHubWeb) + "/settings/tokens/new?scopes=write:packages", nullptr, 12}};
  // One check per registry, each reading the Docker config on its own.
  d.sign_ins = {{"docker-hub", "docker", "Docker Hub sign in", "docker login", hub, "", 4,
                 [](const logins::Probe& probe) -> std::optional<logins::ToolLogin> {
                   auto list = logins::docker(probe, {"docker-hub"});
                   if (list.empty()) return std::nullopt;
                   return std::move(list.front());
                 }},
                {"ghcr", "docker", "GitHub Container Registry sign in", "docker login " + std::string(hosts::kGhcrHost),
                 ghcr, "", 5, [](const logins::Probe& probe) -> std::optional<logins::ToolLogin> {
                   auto list = logins::docker(probe, {"ghcr"});
                   if (list.empty()) return std::nullopt;
                   return std::move(list.front());
                 }}};
  d.need_of_program = [](const model::DestinationConfig& config) { return daemon_requirement(config); };
  d.sign_in_for = [](const model::DestinationConfig& config) -> std::optional<std::string> {
    auto registry = registry_of(common::opt(config, "image").value_or(""));
    if (registry == hosts::kGhcrHost) return "ghcr";
    if (registry == hosts::kDockerHubHost) return "docker-hub";
    return std::nullopt;
  };
  d.key_checks.push_back({{hub, "dockerhub:user"}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view /*account*/,
                                    std::optional<std::string_view> profile) {
                            return keycheck::docker_hub_check(ctx, endpoints, profile);
                          }});
  d.key_checks.push_back({{ghcr}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view /*account*/,
                                    std::optional<std::string_view> profile) {
                            return keycheck::ghcr_check(ctx, endpoints, profile);
                          }});
  return d;
}

std::vector<Requirement> Docker::requirements(const model::DestinationConfig& config) const {
  auto list = info().requirements;
  Requirement& token = list[3];
  token.key = account(config);
  if (token.key == "docker:" + std::string(hosts::kGhcrHost))
    token.help = "Classic token with write:packages (a fine-grained token does not work).";
  else if (token.key == "docker:" + std::string(hosts::kDockerHubHost))
    token.help = "Access permissions: Read and Write.";
  return list;
}

std::unique_ptr<Destination> make() { return std::make_unique<Docker>(); }

std::optional<std::string> check_value(std::string_view key, std::string_view value) {
  value = text::trim_unicode(value);
  // docker takes both positionally or after -f, where "-..." reads as an option of its own.
  if (key == "context" && value.starts_with('-'))
    return "The build folder (context) cannot begin with -: docker would read it as an option. Write ./ before it.";
  if (key == "dockerfile" && value.starts_with('-'))
    return "The Dockerfile (dockerfile) cannot begin with -: docker would read it as an option. Write ./ before it.";
  return std::nullopt;
}

Status check_settings(const model::DestinationConfig& config) { return common::check_each_setting(config, check_value); }

Result<std::string> checked_image(const model::DestinationConfig& config) {
  auto image = PL_TRY(common::req(config, "image", "Image (registry/owner/name)"));
  // docker takes the image positionally, so "-..." would read as an option.
  if (common::reads_as_option(image))
    return std::unexpected(msg(fmt::format(
        "{}: the image \"{}\" begins with - or holds a space or a control character, so it is not passed to docker. "
        "Fix \"image\".",
        config.label, image)));
  return image;
}

std::string channel_name(const PublishInput& input) {
  switch (channel::effective(input.channel, input.version)) {
    case model::Channel::stable:
      return "latest";
    case model::Channel::beta:
      return "beta";
    case model::Channel::alpha:
      return "alpha";
  }
  return "latest";
}

std::array<std::string, 2> tags(const PublishInput& input, std::string_view image) {
  return {fmt::format("{}:{}", image, input.version), fmt::format("{}:{}", image, channel_name(input))};
}

bool multi_platform(const model::DestinationConfig& config) {
  auto platform = common::opt(config, "platform");
  return platform && platform->find(',') != std::string::npos;
}

model::CommandSpec inspect_cmd(const PublishInput& input, std::string_view image) {
  return docker(input, {"manifest", "inspect", tags(input, image)[0]});
}

model::CommandSpec push_cmd(const PublishInput& input, std::string_view tag) {
  return docker(input, {"push", std::string(tag)});
}

model::CommandSpec retag_cmd(const PublishInput& input, std::string_view image) {
  const auto t = tags(input, image);
  return docker(input, {"buildx", "imagetools", "create", "--tag", t[1], t[0]});
}

model::CommandSpec build_cmd(const PublishInput& input, std::string_view image) {
  const bool multi = multi_platform(input.config);
  std::vector<std::string> args;
  if (multi) args.emplace_back("buildx");
  args.emplace_back("build");
  args.emplace_back("-f");
  args.push_back(common::opt(input.config, "dockerfile").value_or("Dockerfile"));
  if (auto platform = common::opt(input.config, "platform")) {
    args.emplace_back("--platform");
    args.push_back(*platform);
  }
  for (const auto& tag : tags(input, image)) {
    args.emplace_back("-t");
    args.push_back(tag);
  }
  if (multi) args.emplace_back("--push");
  args.emplace_back("--label");
  args.push_back("org.opencontainers.image.version=" + input.version);
  args.push_back(common::opt(input.config, "context").value_or("."));
  return docker(input, std::move(args));
}

model::CommandSpec with_config(model::CommandSpec command, std::string_view folder) {
  command.env["DOCKER_CONFIG"] = std::string(folder);
  return command;
}

Result<approvals::Plan> Docker::plan(const PublishInput& input) const {
  PL_TRY(common::check_paths(input));
  PL_TRY(check_settings(input.config));
  const std::string image = PL_TRY(checked_image(input.config));
  const std::string registry = registry_of(image);
  std::string user;
  if (auto name = common::opt(input.config, "username"))
    user = *name;
  else
    user = registry == hosts::kGhcrHost ? "your GitHub login" : "your Docker ID from Accounts";
  const std::string token_account = secrets::with_profile(account(input.config), PL_TRY(common::profile(input.config)));
  const auto t = tags(input, image);
  const auto configured = [](model::CommandSpec c) { return with_config(std::move(c), kConfigPlaceholder); };

  approvals::Plan plan;
  plan.title = fmt::format("Push {}", t[0]);
  plan.destination = input.config.label;
  auto step = [&](std::string description, std::optional<model::CommandSpec> command) {
    plan.steps.push_back(approvals::PlanStep{std::move(description), std::move(command), std::nullopt, std::nullopt});
  };
  step(fmt::format("Sign in to {} as {} with a private temporary config (token from {}); with no token stored, "
                   "docker uses its own login",
                   registry, user, token_account),
       std::nullopt);
  step(fmt::format("Check whether {} already exists", t[0]), configured(inspect_cmd(input, image)));
  if (multi_platform(input.config)) {
    step(fmt::format("Build the image {} for each platform and push it", image), configured(build_cmd(input, image)));
  } else {
    step(fmt::format("Build the image {}", image), build_cmd(input, image));
    for (const auto& tag : t) step(fmt::format("Push {}", tag), configured(push_cmd(input, tag)));
  }

  plan.notes.push_back(common::goes_to("The registry token", registry));
  if (auto note = channel::note(input.channel, input.version)) plan.notes.push_back(*note);
  if (auto platform = common::opt(input.config, "platform"))
    plan.notes.push_back(fmt::format("Built for {}.", *platform));
  else
    plan.notes.push_back(own_processor_note(model::this_host(), model::this_processor()));
  plan.notes.push_back(fmt::format("The tag {} moves to this version.", t[1]));
  plan.notes.push_back(fmt::format("If {} is already in the registry, nothing is built; only the channel tag moves: {}",
                                   t[0], retag_cmd(input, image).display()));
  plan.irreversible = true;
  return plan;
}

std::string own_processor_note(model::Host host, std::string_view processor) {
  return fmt::format(
      "The image is built for {}'s processor only ({}). A server with another processor cannot run it. "
      "Set \"platform\" to linux/amd64,linux/arm64 to build for both.",
      model::this_computer(host), processor);
}

// ---- Rollback ----

const release::rollback::Recipe* Docker::rollback_recipe() const {
  static const release::rollback::Recipe recipe{
      .reads = {{"image", {"image", "repository"}}},
      .tool = "docker",
      .args = {{"buildx"}, {"imagetools"}, {"create"}, {"--tag"}, {"{image}:{channel-tag}"}, {"{image}:{target}"}},
      .description = "Point {image}:{channel-tag} at {image}:{target} on {label}, with the Docker sign in on this Mac.",
      .needs = {"image"},
      .fallback = "{label}: Portlark does not know the image name. Point your channel tag at the {target} image in "
                  "the registry, or set the image name in this Docker destination."};
  return &recipe;
}

}  // namespace pl::publish::docker
