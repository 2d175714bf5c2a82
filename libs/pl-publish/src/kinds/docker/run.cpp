#include <cctype>
#include <fmt/format.h>

#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/model/host.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/document.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/docker.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::docker {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kGitHubLimit{15};

std::optional<std::string> digest_in(std::string_view answer) {
  size_t i = 0;
  while (i < answer.size()) {
    while (i < answer.size() && std::isspace(static_cast<unsigned char>(answer[i]))) ++i;
    size_t end = i;
    while (end < answer.size() && !std::isspace(static_cast<unsigned char>(answer[end]))) ++end;
    if (answer.substr(i, end - i).starts_with("sha256:")) return std::string(answer.substr(i, end - i));
    i = end;
  }
  return std::nullopt;
}

std::string answer_of(const common::Output& out) { return out.out + "\n" + out.err; }

// Portlark's own sentence for a registry's refusal of `what` (the check, the
// push), said before docker's lines: which registry, with which sign-in, and
// the key to save.
std::optional<std::string> refusal(const PublishInput& input, std::string_view image, bool token,
                                   const common::Output& out, std::string_view what) {
  const std::string lower = text::to_ascii_lower(answer_of(out));
  const bool refused = lower.find("denied") != std::string::npos || lower.find("unauthorized") != std::string::npos ||
                       lower.find("authentication required") != std::string::npos;
  if (!refused) return std::nullopt;
  const std::string registry = registry_of(image);
  const auto profile = common::profile(input.config);
  std::optional<std::string_view> named;
  if (profile && *profile) named = **profile;
  const std::string set = accounts_set_command(secrets::with_profile(account(input.config), named));
  if (token)
    return fmt::format("{}: {} refused {} with the saved token ({}): it may lack access to {} or have expired. Save "
                       "one that may push there: {}.",
                       input.config.label, registry, what, account(input.config), image, set);
  return fmt::format("{}: {} refused {}: docker is not signed in there with an account that may push {}. Run docker "
                     "login {}, or save a token that may push there: {}.",
                     input.config.label, registry, what, image, registry, set);
}

// The person's own settings that make docker work as it does for them, and
// the login for this registry alone; their credential stores stay out.
Result<std::string> private_config(const common::SecretDir& dir, std::string_view image, std::string_view user,
                                   std::string_view token) {
  const std::string registry = registry_of(image);
  const std::string key = registry == hosts::kDockerHubHost ? std::string(hosts::kDockerHubKeys[0]) : registry;
  const std::string auth = base64::encode(fmt::format("{}:{}", user, token));
  json::Object login;
  json::set_in_place(login, "auth", json::Value(auth));
  json::Object auths;
  json::set_in_place(auths, key, json::Value(std::move(login)));
  json::Object config;
  json::set_in_place(config, "auths", json::Value(std::move(auths)));

  const fs::path own = store::home_dir() / ".docker";
  if (auto text = fsx::read_project_string(own / "config.json"))
    if (auto mine = json::parse_in_order(*text))
      for (std::string_view member : {"currentContext", "cliPluginsExtraDirs"})
        if (const json::Value* v = mine->find(member)) json::set_in_place(config, std::string(member), *v);
  PL_TRY(dir.write("config.json", json::to_compact(json::Value(std::move(config)))));

  for (std::string_view folder : {"contexts", "cli-plugins", "buildx"}) {
    std::error_code ec;
    if (fs::is_directory(own / folder, ec)) fs::create_directory_symlink(own / folder, dir.path() / folder, ec);
  }
  return auth;
}

}  // namespace

std::optional<std::string> hub_url(std::string_view image) {
  const std::string registry = registry_of(image);
  if (registry == hosts::kGhcrHost) return fmt::format("https://{}", image);
  if (registry != hosts::kDockerHubHost) return std::nullopt;
  if (image.find('/') == std::string_view::npos) return fmt::format("{}/r/library/{}", hosts::kDockerHubWeb, image);
  return fmt::format("{}/r/{}", hosts::kDockerHubWeb, image);
}

bool says_missing(std::string_view answer) {
  const std::string lower = text::to_ascii_lower(answer);
  for (std::string_view words : {"manifest unknown", "no such manifest", "name unknown"})
    if (lower.find(words) != std::string::npos) return true;
  return false;
}

Result<std::string> registry_user(const model::DestinationConfig& config, std::string_view image,
                                  std::string_view token, secrets::Secrets& secrets) {
  if (auto name = common::opt(config, "username")) return *name;
  const std::string registry = registry_of(image);
  if (registry == hosts::kGhcrHost) {
    const Error unknown = msg(fmt::format(
        "{}: could not ask GitHub whose token this is: set \"username\" to your GitHub login", config.label));
    auto client = common::http();
    if (!client) return std::unexpected(unknown);
    http::Request request;
    request.url = keycheck::Endpoints::defaults().github + "/user";
    request.headers = {{"Authorization", fmt::format("Bearer {}", token)},
                       {"X-GitHub-Api-Version", "2022-11-28"},
                       {"Accept", "application/json"}};
    request.carries_secret = true;
    request.total = kGitHubLimit;
    auto answer = client->send(request);
    if (!answer || answer->status != 200 || !answer->body) return std::unexpected(unknown);
    auto doc = json::parse_value(*answer->body);
    if (!doc) return std::unexpected(unknown);
    auto login = keycheck::name_at(*doc, {"login"});
    if (!login) return std::unexpected(unknown);
    return *login;
  }
  if (registry == hosts::kDockerHubHost) {
    const std::string key = PL_TRY(common::account_for(config, "dockerhub:user"));
    auto stored = PL_TRY(secrets.get(key));
    if (stored && !text::trim_unicode(*stored).empty()) return std::string(text::trim_unicode(*stored));
    return std::unexpected(msg(fmt::format(
        "{}: add your Docker ID (not your email) in Accounts, next to the Docker Hub token, or set \"username\"",
        config.label)));
  }
  return std::unexpected(
      msg(fmt::format("{}: set \"{}\" ({}) in the destination settings", config.label, "Registry user name", "username")));
}

Result<PublishResult> Docker::execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const {
  PL_TRY(common::check_paths(input));
  PL_TRY(check_settings(input.config));
  const std::string image = PL_TRY(checked_image(input.config));
  const auto token = PL_TRY(common::login_secret_for(secrets, input.config, account(input.config)));
  const auto dir = PL_TRY(common::SecretDir::create());
  std::vector<std::string> masks;
  if (token) {
    const std::string user = PL_TRY(registry_user(input.config, image, *token, secrets));
    masks = {*token, PL_TRY(private_config(dir, image, user, *token))};
  }
  const std::string folder = common::p(dir.path());
  const auto signed_in = [&](model::CommandSpec c) { return token ? with_config(std::move(c), folder) : c; };
  const auto& root = input.product.root;
  const auto t = tags(input, image);

  PublishResult result;
  result.url = hub_url(image);
  result.remote_id = t[0];

  auto inspected = PL_TRY(common::exec(job, signed_in(inspect_cmd(input, image)), root, {}, masks));
  if (inspected.code == 0) {
    job.info(fmt::format("{} already exists in the registry; moving {} to it.", t[0], t[1]));
    auto moved = PL_TRY(common::exec(job, signed_in(retag_cmd(input, image)), root, {}, masks));
    // A tag that cannot move stays on the image it named: this version is
    // not what the channel serves, so the release is not marked current.
    if (moved.code != 0) {
      const std::string& said = text::trim_unicode(moved.err).empty() ? moved.out : moved.err;
      std::string why(text::trim_unicode(runner::tail(moved.redactor.apply(said), 1)));
      if (why.empty()) why = moved.code ? fmt::format("docker ended with {}", *moved.code) : "docker was stopped";
      return std::unexpected(msg(fmt::format(
          "{} is in the registry already, but {} could not be moved to it ({}), so {} stays where it was and the "
          "release is not marked current. Publish it again to move the tag.",
          t[0], t[1], why, t[1])));
    }
    result.already_published = true;
    result.moved_tag = t[1].substr(t[1].rfind(':') + 1);
    return result;
  }
  const std::string said = answer_of(inspected);
  if (!says_missing(said)) {
    if (said.find("Cannot connect to the Docker daemon") != std::string::npos)
      return std::unexpected(msg(fmt::format(
          "Docker is not running, so {} could not be checked. {}, wait until it says it is running, then publish "
          "again.",
          t[0], model::start_docker())));
    if (auto why = refusal(input, image, token.has_value(), inspected, fmt::format("the check of {}", t[0])))
      return std::unexpected(msg(fmt::format("{}\n\n{}", *why, text::trim_unicode(inspected.err))));
    return std::unexpected(msg(fmt::format("could not check whether {} is in the registry: {}", t[0],
                                           text::trim_unicode(inspected.err))));
  }

  std::optional<std::string> digest;
  if (multi_platform(input.config)) {
    const auto build = signed_in(build_cmd(input, image));
    auto built = PL_TRY(common::exec(job, build, root, {}, masks));
    if (built.code != 0 && answer_of(built).find("Multi-platform build is not supported") != std::string::npos)
      return std::unexpected(msg(
          "Docker cannot build for several platforms with its current image store. In Docker Desktop turn on "
          "Settings, General, \"Use containerd for pulling and storing images\", or run docker buildx create --use "
          "once, then publish again."));
    if (auto failed = common::exec_fail(build, built, refusal(input, image, token.has_value(), built, "the push")))
      return std::unexpected(std::move(*failed));
    digest = digest_in(answer_of(built));
  } else {
    // The local build uses the person's own docker login for its base images.
    PL_TRY(common::exec_ok(job, build_cmd(input, image), root, {}, masks));
    for (const auto& tag : t) {
      const auto push = signed_in(push_cmd(input, tag));
      auto pushed = PL_TRY(common::exec(job, push, root, {}, masks));
      if (auto failed = common::exec_fail(push, pushed, refusal(input, image, token.has_value(), pushed, "the push")))
        return std::unexpected(std::move(*failed));
      if (!digest) digest = digest_in(answer_of(pushed));
    }
  }
  if (digest) result.remote_id = *digest;
  return result;
}

}  // namespace pl::publish::docker
