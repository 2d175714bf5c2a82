#include "pl/publish/kinds/cloudflare.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/net/http.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/pick.hpp"
#include "pl/publish/settings.hpp"
#include "pl/publish/site_files.hpp"
#include "pl/release/rollback.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/setting_help.hpp"
#include "pl/publish/logins.hpp"

namespace pl::publish::cloudflare {

namespace {

using site_host::kCloudflare;

model::Channel goes(const PublishInput& input) { return channel::effective(input.channel, input.version); }

std::string stable_branch(const model::DestinationConfig& config) {
  return common::opt(config, "production_branch").value_or("main");
}

// Makes the setting required: the entry in the list, else the kind's declared one.
void require(std::vector<Requirement>& list, std::string_view key) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const Requirement& r) { return r.kind == RequirementKind::setting && r.key == key; });
  if (it != list.end()) {
    it->optional = false;
    return;
  }
  if (auto declared = settings::declared(kKind, key)) {
    declared->optional = false;
    declared->more = false;
    list.push_back(std::move(*declared));
  }
}

}  // namespace

bool is_worker(const model::DestinationConfig& config) { return common::opt(config, "mode") == "worker"; }

DestinationInfo Cloudflare::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Cloudflare Pages and Workers";
  d.platforms = {model::Platform::web, model::Platform::api};
  d.automation = Automation::full;
  d.requirements = {
      Requirement::tool("wrangler", "Wrangler", tools::install_hint("wrangler")),
      Requirement(RequirementKind::secret, std::string(kCloudflare.secret_key), "Cloudflare API token",
                  "Pages: a custom token with Account, Cloudflare Pages, Edit. Workers: the Edit Cloudflare "
                  "Workers template."),
      Requirement(RequirementKind::setting, "account_id", "Account ID",
                  fmt::format("Press Find mine (the app asks wrangler or your token; in a terminal: portlark "
                              "accounts find cloudflare). Or: {}, your account, the three dots, Copy account ID.",
                              hosts::kCloudflareDashboard)),
      Requirement(RequirementKind::setting, "project", "Pages project", "Only for Pages (mode \"pages\")"),
      Requirement(RequirementKind::setting, "mode", "pages or worker", "pages when empty"),
  };
  d.requirements[1].optional = true;
  d.requirements[3].optional = true;
  d.requirements[4].optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("env", "Worker environment", "Workers only. The [env.name] block of your wrangler config to deploy to, e.g. staging. Needed " "for Beta and Alpha releases, or they would replace production."),
      Requirement::setting("production_branch", "Production branch", "Pages only. The branch your Pages project treats as production. main when empty."),
      Requirement::setting("publish_dir", "Folder to upload",
                           "Pages only. The built site, relative to the product root. When empty, the folder the "
                           "build made (the project folder for a site without a build), else dist."),
      Requirement::setting("dir", "Subfolder", std::string(setting_help::kSubfolder)),
  };
  d.reads = {"env", "mode", "production_branch", "project", "publish_dir", "dir"};
  d.shareable = {"account_id", "project", "mode", "env", "production_branch", "publish_dir", "dir"};
  d.timeout_minutes = 30;
  d.services = {{"cloudflare", "Cloudflare"}};
  d.lives = {{std::string(kCloudflare.secret_key), "Cloudflare", std::nullopt, "https://" + std::string(hosts::kCloudflareDashboard) + "/profile/api-tokens", nullptr, 8}};
  d.programs = {{std::string(kCloudflare.program), std::string(kCloudflare.secret_key)}};
  d.sign_ins = {{"cloudflare", std::string(kCloudflare.program), "Cloudflare sign in", std::string(kCloudflare.program) + " login", std::string(kCloudflare.secret_key), "", 8, &logins::cloudflare}};
  d.sign_in = "cloudflare";
  d.key_checks.push_back({{std::string(kCloudflare.secret_key)}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view /*account*/,
                                    std::optional<std::string_view> profile) {
                            return keycheck::cloudflare_check(ctx, endpoints, profile);
                          }});
  return d;
}

std::vector<Requirement> Cloudflare::requirements(const model::DestinationConfig& config) const {
  auto list = info().requirements;
  if (!is_worker(config))
    require(list, "project");
  else if (config.channel == model::Channel::beta || config.channel == model::Channel::alpha)
    require(list, "env");
  return list;
}

std::unique_ptr<Destination> make() { return std::make_unique<Cloudflare>(); }

std::optional<site_files::Folder> Cloudflare::site_folder(const PublishInput& input) const {
  if (is_worker(input.config)) return std::nullopt;
  return site_files::Folder{site_host::run_dir(input) / site_host::publish_dir(input)};
}

Result<model::CommandSpec> deploy_cmd(const PublishInput& input, std::string_view folder) {
  const model::Channel channel = goes(input);
  std::vector<std::string> args;
  if (is_worker(input.config)) {
    auto env = common::opt(input.config, "env");
    if (channel != model::Channel::stable && !env)
      return std::unexpected(msg(fmt::format(
          "{}: this is a {} release, and a Worker deployed without --env goes to production. Set \"env\" to the "
          "environment of your wrangler config to deploy it to (for example staging), or use a Stable destination.",
          input.config.label, model::name(channel))));
    // Values ride on their flags ("--env=…"), so none reads as an option of its own.
    args.emplace_back("deploy");
    if (env) args.push_back("--env=" + *env);
    args.push_back("--message=" + site_host::message(input));
  } else {
    const std::string project = PL_TRY(common::req(input.config, "project", "Pages project name"));
    const std::string branch =
        channel == model::Channel::stable ? stable_branch(input.config) : std::string(model::name(channel));
    args = {"pages", "deploy", std::string(folder), "--project-name=" + project, "--branch=" + branch,
            "--commit-message=" + site_host::message(input)};
  }
  auto c = site_host::command(input, kCloudflare, std::move(args));
  if (auto account = common::opt(input.config, "account_id")) {
    // wrangler puts it into the API's addresses as one part.
    PL_TRY(common::segment(input.config.label, "account_id", *account));
    c.env["CLOUDFLARE_ACCOUNT_ID"] = *account;
  }
  return c;
}

Result<approvals::Plan> Cloudflare::plan(const PublishInput& input) const {
  PL_TRY(common::check_paths(input));
  const bool worker = is_worker(input.config);
  const auto command = PL_TRY(deploy_cmd(input));
  const auto site = PL_TRY(site_files::planned(*this, input));
  approvals::Plan plan = site_host::plan_frame(input, worker ? "Cloudflare Workers" : "Cloudflare Pages");
  if (site) plan.notes = site_files::notes(*site);
  const model::Channel channel = goes(input);
  if (auto note = channel::note(input.channel, input.version)) plan.notes.push_back(*note);
  if (!worker && channel == model::Channel::stable) {
    const std::string branch = stable_branch(input.config);
    plan.notes.push_back(fmt::format(
        "Goes to the branch {0}. Cloudflare treats a deployment as production only when {0} is your project's "
        "production branch (Pages project, Settings, Builds). If yours has another name, set "
        "\"production_branch\"; otherwise this becomes a preview.",
        branch));
  } else if (!worker) {
    plan.notes.push_back(fmt::format("Goes to the branch {}, a preview deployment. Your production site is not "
                                     "touched.",
                                     model::name(channel)));
  } else if (auto env = common::opt(input.config, "env")) {
    plan.notes.push_back(fmt::format("Deployed to the environment {} of your wrangler config.", *env));
  } else {
    plan.notes.emplace_back("No environment is set, so this goes to the Worker's production deployment.");
  }
  plan.notes.emplace_back(
      "Each run makes a new deployment. Undo with `wrangler rollback` (Workers) or the Pages deployments list. "
      "With no token in Accounts wrangler uses its own sign in (wrangler login).");
  plan.steps.push_back(site_host::step(
      worker ? "Deploy the Worker with Wrangler" : "Upload the built folder to Cloudflare Pages", command,
      kCloudflare));
  return plan;
}

Result<PublishResult> Cloudflare::execute(const PublishInput& input, secrets::Secrets& secrets,
                                          jobs::JobCtx& job) const {
  const common::Env env = PL_TRY(site_host::token_env(secrets, input, kCloudflare));
  PL_TRY(deploy_cmd(input));  // a Worker refused for its channel is refused before anything is copied
  // Pages: exactly the approved files go, from a private copy.
  std::optional<site_files::Copy> copy;
  if (const auto site = PL_TRY(site_files::approved(*this, input)))
    copy = PL_TRY(site_files::copy_approved(*site, input.config.label, "site"));
  const auto command = PL_TRY(copy ? deploy_cmd(input, common::p(copy->path())) : deploy_cmd(input));
  auto out = PL_TRY(site_host::run(job, input, command, env));
  const std::string text = out.out + "\n" + out.err;
  auto url = common::find_url(text, fmt::format(".{}", hosts::kPagesDomain));
  if (!url) url = common::find_url(text, fmt::format(".{}", hosts::kWorkersDomain));
  if (!url) url = common::find_url(text, "");
  return site_host::result(url, url);
}

// ---- Rollback ----

const release::rollback::Recipe* Cloudflare::rollback_recipe() const {
  static const release::rollback::Recipe recipe{
      .description = "{label}: for a Worker run `wrangler rollback` and pick the {target} version; for Pages open the "
                     "project, Deployments, choose {target} and Rollback."};
  return &recipe;
}

// ---- Find mine ----

const pick::Finder* Cloudflare::finder() const {
  static const pick::Finder finder{
      .host = "Cloudflare",
      .noun = "account",
      .needs_token = false,
      .list = [](std::optional<std::string_view> token) {
        return pick::cloudflare_accounts(std::string(kCloudflare.program), http::base(kApi), token);
      },
      .flags = [](const pick::Choice& c) { return fmt::format("--set account_id={}", c.id); }};
  return &finder;
}

}  // namespace pl::publish::cloudflare
