/*
 * Turns a release into netlify command lines, shows them as a plan for approval, then runs them
 * and reads the JSON they print. Planning and executing both go through known_site, create_cmd and
 * deploy_cmd, so the steps a person approves are built by the code that later runs them. The
 * choice of site is shared too: an id in the settings comes first, then the id in the folder's
 * .netlify/state.json, and failing both a new site is made if site_name is set. The last part
 * handles going back to an older deploy, whose id is either recorded or cut out of its address.
 */
#include "pl/publish/kinds/netlify.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/net/http.hpp"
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

namespace pl::publish::netlify {

namespace {

using site_host::kNetlify;

// Shown as the --site value in a plan that also makes the site, because the real id is not known
// until sites:create has answered. execute does not use it: there the id comes from that answer.
constexpr std::string_view kNewSite = "<new site id>";

// The one JSON value from the first "{" of the text to its end, if it is one.
std::optional<json::Value> answer_of(std::string_view out) {
  // Progress lines printed ahead of the JSON are skipped this way: for "Linking folder" followed
  // by {"id":"a1"}, parsing starts at the brace.
  const size_t at = out.find('{');
  if (at == std::string_view::npos) return std::nullopt;
  auto value = json::parse_value(out.substr(at));
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Gives nothing alike for a missing value, a value that is no object, an absent key and a member
// that is no string, so callers can chain several keys without checking in between. An empty
// string does come back as a value; known_site tests for that itself.
std::optional<std::string> text_at(const std::optional<json::Value>& value, std::string_view key) {
  if (!value || !value->as_object()) return std::nullopt;
  const json::Value* v = value->find(key);
  if (!v || !v->as_string()) return std::nullopt;
  return *v->as_string();
}

std::string alias_of(model::Channel channel) { return std::string(model::name(channel)); }

}  // namespace

DestinationInfo Netlify::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Netlify";
  d.platforms = {model::Platform::web};
  d.automation = Automation::full;
  d.requirements = {
      Requirement::tool("netlify", "Netlify CLI", tools::install_hint("netlify")),
      Requirement(RequirementKind::secret, std::string(kNetlify.secret_key), "Netlify personal access token",
                  "New access token. Pick an expiry."),
      Requirement(RequirementKind::setting, "site_id", "Site ID",
                  "Press Find mine to pick a site (in a terminal: portlark accounts find netlify). Or: Project "
                  "configuration, General, Project details, Project ID. Or leave it empty and give a name for a new "
                  "site under More settings."),
      Requirement(RequirementKind::setting, "publish_dir", "Folder to deploy", "Built files, e.g. dist"),
  };
  // These two positions count into the list just above: 0 the tool, 1 the token, 2 site_id, 3
  // publish_dir. Reordering or inserting entries there makes the wrong ones optional. site_id
  // stays required here and is relaxed per destination in requirements().
  d.requirements[1].optional = true;
  d.requirements[3].optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("site_name", "Name for a new site", "When there is no Site ID yet: Portlark makes a site with this name (after you approve the plan) and " "remembers it."),
      Requirement::setting("account_slug", "Team", "The Netlify team slug to make a new site under. Needed only when you belong to several teams."),
      Requirement::setting("dir", "Subfolder", std::string(setting_help::kSubfolder)),
  };
  d.reads = {"publish_dir", "dir", "site_name", "account_slug"};
  d.shareable = {"site_id", "publish_dir", "site_name", "account_slug", "dir"};
  d.timeout_minutes = 30;
  d.services = {{"netlify", "Netlify"}};
  d.lives = {{std::string(kNetlify.secret_key), "Netlify", std::nullopt, "https://app.netlify.com/user/applications#personal-access-tokens", nullptr, 7}};
  d.programs = {{std::string(kNetlify.program), std::string(kNetlify.secret_key)}};
  d.sign_ins = {{"netlify", std::string(kNetlify.program), "Netlify sign in", std::string(kNetlify.program) + " login", std::string(kNetlify.secret_key), "", 7,
                 [](const logins::Probe& probe) { return logins::netlify(probe.home); }}};
  d.sign_in = "netlify";
  // The base address comes from the endpoints passed in, with the path of the user call added to
  // it. The unary plus turns the lambda into a plain function pointer, which works only while it
  // captures nothing.
  d.key_checks.push_back({{std::string(kNetlify.secret_key)}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view account,
                                    std::optional<std::string_view> profile) {
                            return keycheck::token_call(ctx, profile, account, "Netlify", endpoints.netlify + "/api/v1/user", false, {"email"});
                          }});
  return d;
}

// With a site_name set, create_cmd can make the missing site, so demanding a site_id as well would
// hold up a first release.
std::vector<Requirement> Netlify::requirements(const model::DestinationConfig& config) const {
  auto list = info().requirements;
  if (common::opt(config, "site_name"))
    for (auto& r : list)
      if (r.kind == RequirementKind::setting && r.key == "site_id") r.optional = true;
  return list;
}

std::unique_ptr<Destination> make() { return std::make_unique<Netlify>(); }

// The setting wins over the state file. A file that is absent, is not JSON, or has no siteId or an
// empty one counts as "no site yet" and not as an error; plan and execute then go on to making a
// site if a name is set. After such a release the linked id is found here, which is what keeps the
// next one from making a second site.
std::optional<std::string> known_site(const PublishInput& input) {
  if (auto id = common::opt(input.config, "site_id")) return id;
  auto bytes = fsx::read_project_string(site_host::run_dir(input) / ".netlify" / "state.json");
  if (!bytes) return std::nullopt;
  auto value = json::parse_value(*bytes);
  if (!value) return std::nullopt;
  auto id = text_at(std::move(*value), "siteId");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

// Fails when site_name is not set. The team slug is added only when configured, so otherwise the
// choice of team is left to the command.
Result<model::CommandSpec> create_cmd(const PublishInput& input) {
  const std::string name = PL_TRY(common::req(input.config, "site_name", "Name for the new site"));
  // Values ride on their flags ("--name=…"), so none reads as an option of its own.
  std::vector<std::string> args = {"sites:create", "--name=" + name, "--json"};
  if (auto slug = common::opt(input.config, "account_slug")) args.push_back("--account-slug=" + *slug);
  return site_host::command(input, kNetlify, std::move(args));
}

// An id passed in as site takes precedence over known_site. execute uses that to deploy to a site
// it has just made without rereading the state file, and plan uses it to show kNewSite. With
// neither an id nor a known site it returns the error that tells the person which settings to fill
// in.
Result<model::CommandSpec> deploy_cmd(const PublishInput& input, const std::optional<std::string>& site,
                                      std::string_view folder) {
  auto chosen = site ? site : known_site(input);
  if (!chosen)
    return std::unexpected(msg(fmt::format(
        "{}: there is no Netlify site to deploy to yet. Set \"site_id\" to an existing site (Site configuration, "
        "Site details), or set \"site_name\" and Portlark makes a new site with that name (you approve it in the "
        "plan)",
        input.config.label)));
  // Values ride on their flags ("--site=…"), so none reads as an option of its
  // own; the folder is Portlark's own copy, a full path.
  std::vector<std::string> args = {"deploy", "--dir", std::string(folder), "--site=" + *chosen, "--json",
                                   "--message=" + site_host::message(input)};
  // Only the stable channel replaces what visitors of the site's main address see. Any other
  // channel goes to a draft under its own name, so a channel named beta gives --alias=beta and
  // leaves production as it was.
  if (input.channel == model::Channel::stable)
    args.emplace_back("--prod");
  else
    args.push_back("--alias=" + alias_of(input.channel));
  return site_host::command(input, kNetlify, std::move(args));
}

// Starts from the same run_dir in which known_site looks for .netlify, so the linked site and the
// uploaded files belong to one folder.
std::optional<site_files::Folder> Netlify::site_folder(const PublishInput& input) const {
  return site_files::Folder{site_host::run_dir(input) / site_host::publish_dir(input)};
}

// Builds command specs and text only; neither netlify command is run here. Path checks and the
// listing of the site's files come first, so a bad folder fails before there is a plan to approve.
Result<approvals::Plan> Netlify::plan(const PublishInput& input) const {
  PL_TRY(common::check_paths(input));
  const auto site = PL_TRY(site_files::planned(*this, input));
  approvals::Plan plan = site_host::plan_frame(input, "Netlify");
  // Assigns instead of appending, so it has to stay ahead of the push_back calls on plan.notes
  // below; moved after them it would wipe the notes on the new site and on undoing.
  if (site) plan.notes = site_files::notes(*site);
  std::optional<std::string> override_site;
  // When no site is known and no name is set either, nothing is added here and deploy_cmd below
  // returns the error. execute relies on the same fall through.
  if (!known_site(input)) {
    if (auto name = common::opt(input.config, "site_name")) {
      plan.steps.push_back(site_host::step(
          fmt::format("Make a new Netlify site named {} (no site is set up yet) and link this folder to it", *name),
          PL_TRY(create_cmd(input)), kNetlify));
      plan.notes.push_back(fmt::format("A new site {} is made first. Its id is kept by the netlify command in "
                                       ".netlify/state.json of the product folder, so later releases deploy to "
                                       "the same site.",
                                       *name));
      override_site = std::string(kNewSite);
    }
  }
  // The folder is left to the parameter's default, since the private copy that execute uploads
  // does not exist at this point.
  const auto deploy = PL_TRY(deploy_cmd(input, override_site));
  const std::string as = input.channel == model::Channel::stable
                             ? std::string("the production deploy")
                             : fmt::format("a draft deploy at the alias \"{}\"", alias_of(input.channel));
  plan.steps.push_back(
      site_host::step(fmt::format("Upload {} to Netlify as {}", site_host::publish_dir(input), as), deploy, kNetlify));
  plan.notes.push_back(
      "Each run makes a new deploy. Undo from the site's Deploys page (Publish deploy on an older one). With no "
      "token in Accounts the command uses its own sign in (netlify login).");
  return plan;
}

Result<PublishResult> Netlify::execute(const PublishInput& input, secrets::Secrets& secrets,
                                       jobs::JobCtx& job) const {
  // Done before anything is copied or created, so a problem with the token ends the run with no
  // new site left behind.
  const common::Env env = PL_TRY(site_host::token_env(secrets, input, kNetlify));
  // Exactly the approved files go, from a private copy.
  const auto site = PL_TRY(site_files::approved(*this, input));
  // Keep this object in scope until the deploy has run: the command uploads from its path.
  const auto copy = PL_TRY(site_files::copy_approved(*site, input.config.label, "site"));
  std::optional<std::string> override_site;
  // The same test as in plan, repeated on the current state. The two have to branch alike, or the
  // run would take steps the person was not shown.
  if (!known_site(input)) {
    if (auto name = common::opt(input.config, "site_name")) {
      auto made = PL_TRY(site_host::run(job, input, PL_TRY(create_cmd(input)), env));
      auto answer = answer_of(made.out);
      auto id = text_at(answer, "id");
      if (!id) id = text_at(answer, "site_id");
      // The site exists by this point, so the message leads to finding its id and does not suggest
      // making another.
      if (!id)
        return std::unexpected(
            msg("Netlify made the site but Portlark could not read its id from the answer. Find it under Site "
                "configuration, Site details, set it as \"site_id\" and publish again"));
      job.info(fmt::format("Made the Netlify site {} (id {}); the folder is linked to it.", *name, *id));
      override_site = std::move(id);
    }
  }
  auto out = PL_TRY(site_host::run(job, input, PL_TRY(deploy_cmd(input, override_site, common::p(copy.path()))), env));
  auto answer = answer_of(out.out);
  std::optional<std::string> url;
  // For a draft, "url" is passed over on purpose: the record should lead to the deploy just made
  // and not to the production site. Stable takes "url" first and falls back to "deploy_url". If
  // the output held no readable JSON, both lookups give nothing and the raw text is searched for
  // an address on Netlify's sites domain. Should that fail too, the release still counts as done,
  // without an address.
  if (input.channel == model::Channel::stable) url = text_at(answer, "url");
  if (!url) url = text_at(answer, "deploy_url");
  if (!url) url = common::find_url(out.out, hosts::kNetlifySitesDomain);
  return site_host::result(std::move(url), text_at(answer, "deploy_id"));
}

// ---- Rollback ----

std::optional<std::string> deploy_id(std::string_view address) {
  // Traced on an address whose host is 5f0a--shop.netlify.app: the scheme is dropped, the path is
  // cut off, and the first "--" splits the host into the id 5f0a and the rest, shop.netlify.app.
  // Later double dashes stay with the site name. An address without a scheme or without "--" gives
  // nothing.
  size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(scheme + 3);
  host = host.substr(0, host.find("://"));
  host = host.substr(0, host.find('/'));
  size_t dashes = host.find("--");
  if (dashes == std::string_view::npos) return std::nullopt;
  std::string_view id = host.substr(0, dashes);
  std::string_view site = host.substr(dashes + 2);
  // Spelled out as ASCII ranges because isalnum depends on the locale and is undefined for
  // negative char values. A dash or dot in the id part makes the whole address count as unknown.
  bool plain = !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!plain) return std::nullopt;
  // A site name before the domain: "{id}--.netlify.app" names no site.
  const std::string domain = fmt::format(".{}", hosts::kNetlifySitesDomain);
  // The length test must come first: it keeps the subtraction from wrapping around when the rest
  // is shorter than the domain. A host with a port fails the suffix test and yields no id.
  if (site.size() <= domain.size() || !text::eq_ignore_ascii_case(site.substr(site.size() - domain.size()), domain))
    return std::nullopt;
  return std::string(id);
}

namespace {

// The recorded deploy of the target, else the id in its deploy address.
std::optional<std::string> target_deploy(const release::rollback::Texts& t) {
  if (auto remote = release::rollback::text_of(t, "remote")) return remote;
  if (auto address = release::rollback::text_of(t, "address")) return deploy_id(*address);
  return std::nullopt;
}

// Written by the JSON writer, never pasted together, so quotes and backslashes
// in the settings stay inside their strings; the key order is fixed whatever
// the process's object order.
std::optional<std::string> restore_data(const release::rollback::Texts& t) {
  // For deploy 5f0a on site s1 the result is {"deploy_id":"5f0a","site_id":"s1"}. With either one
  // missing there is no data at all, never a half filled object.
  auto id = release::rollback::text_of(t, "deploy-id");
  auto site = release::rollback::text_of(t, "site");
  if (!id || !site) return std::nullopt;
  json::Object o;
  o.push_back_unchecked("deploy_id", std::move(*id));
  o.push_back_unchecked("site_id", std::move(*site));
  return json::to_compact(json::Value(std::move(o)));
}

}  // namespace

const release::rollback::Recipe* Netlify::rollback_recipe() const {
  // Static, so the returned pointer stays valid and is shared by all instances. target_deploy
  // fills "deploy-id", and restore_data looks up "deploy-id" and "site" by these very names, so
  // renaming an entry means changing restore_data and needs as well.
  static const release::rollback::Recipe recipe{
      .reads = {{.name = "deploy-id", .derive = target_deploy},
                {"site", {"site_id", "site"}},
                {.name = "data", .derive = restore_data}},
      .tool = kNetlify.program,
      .args = {{"api"}, {"restoreSiteDeploy"}, {"--data={data}"}},
      .description = "Publish the {target} deploy again on {label}.",
      .needs = {"deploy-id", "site"},
      .fallback = "{label}: Portlark does not know the {target} deploy. In Netlify open Deploys, pick {target} and "
                  "choose Publish deploy.",
      .token_account = kNetlify.secret_key,
      .token_variable = kNetlify.token_var};
  return &recipe;
}

// ---- Find mine ----

const pick::Finder* Netlify::finder() const {
  // The flag this yields sets site_id, the first place known_site looks, so a picked site takes
  // over from one linked in the state file. A missing token is passed on as an empty string.
  static const pick::Finder finder{
      .host = "Netlify",
      .noun = "site",
      .list = [](std::optional<std::string_view> token) {
        return pick::netlify_sites(http::base(kApi), token.value_or(""));
      },
      .flags = [](const pick::Choice& c) { return fmt::format("--set site_id={}", c.id); }};
  return &finder;
}

}  // namespace pl::publish::netlify
