/*
 * Deploys a built site or project through the Vercel command line program. Planning checks the
 * settings, explains which project and environment will receive the deployment, and shows the
 * command; executing builds that command with the same helper but runs it in a private copy of the
 * approved files. The project link file travels into that copy before the run and, if changed,
 * back to the real folder afterwards, so later releases reach the same project. Further methods
 * describe the settings, the way to roll back and the lookup of existing projects.
 */
#include "pl/publish/kinds/vercel.hpp"

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/pick.hpp"
#include "pl/publish/site_files.hpp"
#include "pl/release/rollback.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/setting_help.hpp"
#include "pl/publish/logins.hpp"

namespace pl::publish::vercel {

namespace {

namespace fs = std::filesystem;

using site_host::kVercel;

// The version counts as well as the channel. Both the command and the plan's wording ask here, so
// they agree on whether this is a production deployment.
bool stable_in_effect(const PublishInput& input) {
  return channel::effective(input.channel, input.version) == model::Channel::stable;
}

bool is_id(std::string_view key) { return key == "project_id" || key == "org_id"; }

// The name a new project takes: the folder's last part, else the product's name.
std::string project_name(const PublishInput& input, const fs::path& folder) {
  // Normalizing first resolves inner steps, so "a/../web" gives "web". A path with no usable last
  // part, such as "/" or ".", falls back to the product's name.
  const auto normal = folder.lexically_normal();
  auto last = normal.filename();
  if (last.empty()) last = normal.parent_path().filename();  // "site/" names "site"
  return last.empty() || last == "." || last == ".." ? input.product.name : common::p(last);
}

}  // namespace

DestinationInfo Vercel::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Vercel";
  d.platforms = {model::Platform::web, model::Platform::api};
  d.automation = Automation::full;
  d.requirements = {
      Requirement::tool("vercel", "Vercel CLI", tools::install_hint("vercel")),
      Requirement(RequirementKind::secret, std::string(kVercel.secret_key), "Vercel token",
                  "Scope: the team that owns the project."),
      Requirement(RequirementKind::setting, "project_id", "Project ID",
                  "Press Find mine to pick a project, which fills the team too (in a terminal: portlark accounts "
                  "find vercel). Or: Project Settings, General, Project ID."),
      Requirement(RequirementKind::setting, "org_id", "Team or user ID",
                  "Filled by Find mine. Or: Team Settings, General, Team ID."),
  };
  // Starts at 1 because entry 0 is the command line program, which stays required. Keep the tool
  // first when adding requirements.
  for (size_t i = 1; i < d.requirements.size(); ++i) d.requirements[i].optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("preview_target", "Preview environment", "Where Beta and Alpha releases go: preview or the name of a custom environment (vercel deploy " "--target). preview when empty."),
      Requirement::setting("scope", "Team", "The team slug when the project belongs to a team (--scope). Your own account when empty."),
      Requirement::setting("dir", "Subfolder", std::string(setting_help::kSubfolder)),
  };
  d.reads = {"org_id", "preview_target", "project_id", "scope", "dir"};
  d.shareable = {"project_id", "org_id", "preview_target", "scope", "dir"};
  d.timeout_minutes = 30;
  d.services = {{"vercel", "Vercel"}};
  d.lives = {{std::string(kVercel.secret_key), "Vercel", std::nullopt, "https://vercel.com/account/tokens", nullptr, 6}};
  d.programs = {{std::string(kVercel.program), std::string(kVercel.secret_key)}};
  d.sign_ins = {{"vercel", std::string(kVercel.program), "Vercel sign in", std::string(kVercel.program) + " login", std::string(kVercel.secret_key), "", 6, &logins::vercel}};
  d.sign_in = "vercel";
  // The unary plus turns the lambda into a plain function pointer, so it cannot capture anything;
  // all it needs must come in through its parameters.
  d.key_checks.push_back({{std::string(kVercel.secret_key)}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view account,
                                    std::optional<std::string_view> profile) {
                            return keycheck::token_call(ctx, profile, account, "Vercel", endpoints.vercel + "/v2/user", false, {"user", "username"});
                          }});
  return d;
}

// Neither ID is required until one is set; then both are. With only project_id filled in, org_id
// becomes required too, matching the pair rule that plan enforces.
std::vector<Requirement> Vercel::requirements(const model::DestinationConfig& config) const {
  auto list = info().requirements;
  if (common::opt(config, "project_id") || common::opt(config, "org_id"))
    for (auto& r : list)
      if (r.kind == RequirementKind::setting && is_id(r.key)) r.optional = false;
  return list;
}

std::unique_ptr<Destination> make() { return std::make_unique<Vercel>(); }

// Builds the one command that plan shows and execute runs, so a change to a flag here reaches
// both.
model::CommandSpec deploy_cmd(const PublishInput& input) {
  std::vector<std::string> args = {"deploy", "--yes"};
  // A stable release goes to production and ignores preview_target. Other releases take the named
  // environment, and with no name set the command gets no environment flag at all.
  if (stable_in_effect(input))
    args.emplace_back("--prod");
  else if (auto target = common::opt(input.config, "preview_target"))
    args.push_back("--environment=" + *target);
  // The value rides on its flag, so it never reads as an option of its own.
  if (auto scope = common::opt(input.config, "scope")) args.push_back("--scope=" + *scope);
  auto c = site_host::command(input, kVercel, std::move(args));
  auto project = common::opt(input.config, "project_id");
  auto org = common::opt(input.config, "org_id");
  // The IDs go through the environment, and only as a pair. A lone ID is left out here, and plan
  // refuses that case with a message.
  if (project && org) {
    c.env["VERCEL_ORG_ID"] = *org;
    c.env["VERCEL_PROJECT_ID"] = *project;
  }
  return c;
}

std::optional<site_files::Folder> Vercel::site_folder(const PublishInput& input) const {
  // The folder is always reported, with no check here that it exists. planned and approved are
  // both handed this object, so they work from the same folder.
  return site_files::Folder{site_host::run_dir(input), site_files::Use::built};
}

Result<approvals::Plan> Vercel::plan(const PublishInput& input) const {
  PL_TRY(common::check_paths(input));
  const auto site = PL_TRY(site_files::planned(*this, input));
  const bool project = common::opt(input.config, "project_id").has_value();
  // Compares presence only: the two differ exactly when one ID is set without the other.
  if (project != common::opt(input.config, "org_id").has_value())
    return std::unexpected(msg(fmt::format("{}: Project ID and Team ID go together. Set both (Project Settings, "
                                           "General), or neither to use the linked folder.",
                                           input.config.label)));
  const bool stable = stable_in_effect(input);
  approvals::Plan plan = site_host::plan_frame(input, "Vercel");
  if (site) plan.notes = site_files::notes(*site);
  if (auto note = channel::note(input.channel, input.version)) plan.notes.push_back(*note);
  const auto folder = site_host::run_dir(input);
  // execute names its private copy with the same function, so the project name announced in the
  // note is the one a first deploy is given.
  const std::string name = project_name(input, folder);
  // The order follows what decides the project: IDs in the settings come first, then the folder's
  // link, and a new project is the last resort.
  if (project) {
    plan.notes.emplace_back("Deploys to the project named by Project ID and Team ID.");
  } else if (fsx::is_file(folder / ".vercel" / "project.json")) {
    plan.notes.emplace_back("Deploys to the project this folder is linked to (the .vercel folder).");
  } else {
    plan.notes.push_back(fmt::format(
        "This folder is not linked to a Vercel project, so the first deploy creates a NEW project named \"{}\" "
        "(and that first deployment is always a production one). To use an existing project, set Project ID and "
        "Team ID under More settings, or run vercel link once in the folder.",
        name));
  }
  if (!stable) {
    if (auto target = common::opt(input.config, "preview_target"))
      plan.notes.push_back(fmt::format("Goes to the environment \"{}\".", *target));
    else
      plan.notes.emplace_back("Goes to a preview deployment. Your production site is not touched.");
  }
  if (!common::opt(input.config, "scope"))
    plan.notes.emplace_back(
        "If you belong to more than one Vercel team, set \"scope\" to the team slug: the command does not choose "
        "a team for you.");
  plan.notes.emplace_back(
      "Each run makes a new deployment. Undo a production deployment with `vercel rollback`. With no token in "
      "Accounts the command uses its own sign in (vercel login).");
  plan.steps.push_back(site_host::step(
      fmt::format("Build and deploy the project to {} on Vercel", stable ? "production" : "a preview"),
      deploy_cmd(input), kVercel));
  return plan;
}

Result<PublishResult> Vercel::execute(const PublishInput& input, secrets::Secrets& secrets,
                                      jobs::JobCtx& job) const {
  // The token is fetched before any file is copied, so a failure here ends the run with nothing
  // made.
  const common::Env env = PL_TRY(site_host::token_env(secrets, input, kVercel));
  // The program sends the folder it runs in, so it runs in a private copy of
  // exactly the approved files, named as the folder is (a new project takes
  // that name), with the folder's link to its project beside them.
  const auto site = PL_TRY(site_files::approved(*this, input));
  const fs::path folder = site_host::run_dir(input);
  const auto copy = PL_TRY(site_files::copy_approved(*site, input.config.label, project_name(input, folder)));
  // Points into the real folder, not the copy. It is read before the run and may be written after
  // it.
  const fs::path link = folder / ".vercel" / "project.json";
  std::error_code ec;
  // Without this file in the copy, the program would see an unlinked folder and could create a new
  // project instead of updating the linked one. A folder with no link skips this, as on a first
  // deploy.
  if (fsx::is_file(link)) {
    fs::create_directories(copy.path() / ".vercel", ec);
    fs::copy_file(link, copy.path() / ".vercel" / "project.json", ec);
  }
  model::CommandSpec command = deploy_cmd(input);
  // Must be set before the run: the command would otherwise not be tied to the approved copy, and
  // files changed since approval could be sent.
  command.cwd = common::p(copy.path());
  auto out = PL_TRY(site_host::run(job, input, command, env));
  // A first deploy links the folder to its new project: the link is kept for the next release.
  if (const auto made = copy.path() / ".vercel" / "project.json"; fsx::is_file(made) &&
      fsx::read_project_string(made) != fsx::read_project_string(link)) {
    // Reached only when the copy's project file reads differently from the folder's own, so an
    // unchanged link is not rewritten. The .vercel folder may not exist yet, hence the create
    // step.
    fs::create_directories(link.parent_path(), ec);
    fs::copy_file(made, link, fs::copy_options::overwrite_existing, ec);
    // The deployment has already happened by now, so failing to save the link is logged and does
    // not turn the publish into an error. If the folder could not be made, the copy fails too and
    // its message is the one shown.
    if (ec) job.info(fmt::format("Could not keep the project link in {}: {}", common::p(link), ec.message()));
  }
  auto url = common::find_url(out.out, "");
  // Standard error is a fallback, searched with the Vercel domain because progress text there can
  // hold unrelated links. If neither stream has an address, the result is built without one.
  if (!url) url = common::find_url(out.err, fmt::format(".{}", hosts::kVercelDomain));
  return site_host::result(url, url);
}

// ---- Rollback ----

const release::rollback::Recipe* Vercel::rollback_recipe() const {
  // Rolls back by promoting an earlier deployment, so it depends on the address recorded for that
  // release. With the scope "acme" the arguments come to: promote, the address, --yes,
  // --scope=acme. The scope may be stored as "scope" or "team". The fallback text covers a release
  // with no recorded deployment.
  static const release::rollback::Recipe recipe{
      .reads = {{"scope", {"scope", "team"}}},
      .tool = site_host::kVercel.program,
      .args = {{"promote"}, {"{address}"}, {"--yes"}, {"--scope={scope}", {"scope"}}},
      .description = "Promote the {target} deployment to production on {label}.",
      .needs = {"address"},
      .fallback = "{label}: Portlark has no deployment recorded for {target}. In the Vercel dashboard open "
                  "Deployments, find {target} and choose Promote.",
      .token_account = site_host::kVercel.secret_key,
      .token_variable = site_host::kVercel.token_var};
  return &recipe;
}

// ---- Find mine ----

const pick::Finder* Vercel::finder() const {
  static const pick::Finder finder{
      .host = "Vercel",
      .noun = "project",
      .list = [](std::optional<std::string_view> token) {
        // A missing token is passed on as empty text, so the lookup is still called.
        return pick::vercel_projects(http::base(kApi), token.value_or(""));
      },
      .flags = [](const pick::Choice& c) {
        // A choice that has an owner sets both IDs in one go, the pair plan asks for: project "p1"
        // of owner "t9" gives "--set project_id=p1 --set org_id=t9".
        return c.org_id ? fmt::format("--set project_id={} --set org_id={}", c.id, *c.org_id)
                        : fmt::format("--set project_id={}", c.id);
      }};
  return &finder;
}

}  // namespace pl::publish::vercel
