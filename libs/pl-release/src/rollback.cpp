#include "pl/release/rollback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "pl/json/json.hpp"
#include "pl/runner/own_command.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/release/semver.hpp"
#include "pl/base/text.hpp"
#include "pl/tools/known.hpp"
#include "pl/model/host.hpp"

namespace pl::release::rollback {

namespace {

using approvals::Plan;
using approvals::PlanStep;
using model::CommandSpec;
using model::DestinationConfig;

// The values a destination's texts are filled from, by name; a name that is not
// set is absent.
using Texts = std::map<std::string, std::string, std::less<>>;

// Replaces each "{name}" whose name is set, in one pass, so a value holding
// braces is never filled again.
std::string fill_text(std::string_view tmpl, const Texts& texts) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find('{', i);
    size_t close = open == std::string_view::npos ? open : tmpl.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(tmpl, i, open - i);
    auto it = texts.find(tmpl.substr(open + 1, close - open - 1));
    if (it == texts.end()) {
      out += '{';
      i = open + 1;
    } else {
      out += it->second;
      i = close + 1;
    }
  }
  out.append(tmpl.substr(std::min(i, tmpl.size())));
  return out;
}

// Whether every "{name}" of the template is set.
bool all_set(std::string_view tmpl, const Texts& texts) {
  for (size_t open = tmpl.find('{'); open != std::string_view::npos; open = tmpl.find('{', open + 1)) {
    size_t close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) break;
    if (!texts.contains(tmpl.substr(open + 1, close - open - 1))) return false;
  }
  return true;
}

std::optional<std::string> text_of(const Texts& texts, std::string_view name) {
  auto it = texts.find(name);
  if (it == texts.end()) return std::nullopt;
  return it->second;
}

// ---- Values worked out from other values --------------------------------------

using Derive = std::optional<std::string> (*)(const Texts&);

// The scope of a scoped npm package: the part before the first "/" when it begins with "@".
std::optional<std::string> npm_scope(const Texts& t) {
  auto package = text_of(t, "package");
  if (!package) return std::nullopt;
  size_t slash = package->find('/');
  if (slash == std::string::npos || !package->starts_with('@')) return std::nullopt;
  return package->substr(0, slash);
}

// The recorded deploy of the target, else the id in its deploy address.
std::optional<std::string> netlify_deploy(const Texts& t) {
  if (auto remote = text_of(t, "remote")) return remote;
  if (auto address = text_of(t, "address")) return netlify_deploy_id(*address);
  return std::nullopt;
}

// Written by the JSON writer, never pasted together, so quotes and backslashes
// in the settings stay inside their strings; the key order is fixed whatever
// the process's object order.
std::optional<std::string> netlify_data(const Texts& t) {
  auto id = text_of(t, "deploy-id");
  auto site = text_of(t, "site");
  if (!id || !site) return std::nullopt;
  json::Object o;
  o.push_back_unchecked("deploy_id", std::move(*id));
  o.push_back_unchecked("site_id", std::move(*site));
  return json::to_compact(json::Value(std::move(o)));
}

// Set only when the target release is a full release.
std::optional<std::string> stable_release(const Texts& t) {
  if (text_of(t, "release-channel") != model::name(model::Channel::stable)) return std::nullopt;
  return "stable";
}

std::string without_slashes(std::string_view s) {
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// ---- The table of destination kinds -------------------------------------------

// One value a row reads: from the settings (`keys`, first present decides), or
// worked out (`derive`); when neither gives it, the first template of
// `otherwise` whose names are all set; else it stays unset.
struct Read {
  std::string_view name = {};
  std::vector<std::string_view> keys = {};
  std::vector<std::string_view> otherwise = {};
  Derive derive = nullptr;
  std::string (*shape)(std::string_view) = nullptr;  // applied to a setting that is set
};

// One argument template, given only when every value of `when` is set.
struct Arg {
  std::string_view text = {};
  std::vector<std::string_view> when = {};
};

struct Row {
  std::vector<std::string_view> kinds = {};
  std::vector<Read> reads = {};
  std::string_view tool = {};  // empty: a step the person does by hand
  std::vector<Arg> args = {};
  std::string_view description = {};
  std::vector<std::string_view> needs = {};  // the command cannot be made without them
  std::string_view fallback = {};            // the by-hand step then
  bool fallback_is_note = false;             // ... or a plan note instead of a step
  bool own_commands = false;                 // the steps come from command_steps
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Steps that carry a command.
      {.kinds = {"npm"},
       .reads = {{"package", {"package", "name"}, {"{product}"}},
                 {"registry", {"registry"}},
                 {.name = "scope", .derive = npm_scope}},
       .tool = "npm",
       .args = {{"dist-tag"},
                {"add"},
                {"{package}@{target}"},
                {"{channel-tag}"},
                {"--registry", {"registry"}},
                {"{registry}", {"registry"}},
                {"--{scope}:registry={registry}", {"registry", "scope"}}},
       .description = "Point the npm `{channel-tag}` tag of {package} at {target}. Installs pinned to {current} keep it."},
      {.kinds = {"crates-io"},
       .reads = {{"crate", {"crate", "package", "name"}, {"{product}"}}},
       .tool = "cargo",
       .args = {{"yank"}, {"--version"}, {"{current}"}, {"{crate}"}},
       .description = "Yank {crate} {current} on {crate-host} so new installs resolve to {target}. Projects that already "
                      "lock {current} keep it; `cargo yank --undo` brings it back."},
      {.kinds = {"docker"},
       .reads = {{"image", {"image", "repository"}}},
       .tool = "docker",
       .args = {{"buildx"}, {"imagetools"}, {"create"}, {"--tag"}, {"{image}:{channel-tag}"}, {"{image}:{target}"}},
       .description = "Point {image}:{channel-tag} at {image}:{target} on {label}, with the Docker sign in on this Mac.",
       .needs = {"image"},
       .fallback = "{label}: Portlark does not know the image name. Point your channel tag at the {target} image in "
                   "the registry, or set the image name in this Docker destination."},
      {.kinds = {"vercel"},
       .reads = {{"scope", {"scope", "team"}}},
       .tool = "vercel",
       .args = {{"promote"}, {"{address}"}, {"--yes"}, {"--scope", {"scope"}}, {"{scope}", {"scope"}}},
       .description = "Promote the {target} deployment to production on {label}.",
       .needs = {"address"},
       .fallback = "{label}: Portlark has no deployment recorded for {target}. In the Vercel dashboard open "
                   "Deployments, find {target} and choose Promote."},
      {.kinds = {"netlify"},
       .reads = {{.name = "deploy-id", .derive = netlify_deploy},
                 {"site", {"site_id", "site"}},
                 {.name = "data", .derive = netlify_data}},
       .tool = "netlify",
       .args = {{"api"}, {"restoreSiteDeploy"}, {"--data"}, {"{data}"}},
       .description = "Publish the {target} deploy again on {label}.",
       .needs = {"deploy-id", "site"},
       .fallback = "{label}: Portlark does not know the {target} deploy. In Netlify open Deploys, pick {target} and "
                   "choose Publish deploy."},
      {.kinds = {"github-releases"},
       .reads = {{"repo", {"repository", "repo"}}, {.name = "stable", .derive = stable_release}},
       .tool = "gh",
       .args = {{"release"}, {"edit"}, {"{tag}"}, {"--latest"}, {"--repo", {"repo"}}, {"{repo}", {"repo"}}},
       .description = "Mark release {tag} as the latest on {label}. Feeds served from releases/latest/download follow it.",
       .needs = {"stable"},
       .fallback = "{label}: {target} is a prerelease and GitHub marks only full releases as latest, so it stays as it is.",
       .fallback_is_note = true},
      {.kinds = {"command"}, .own_commands = true},

      // Steps the person does by hand.
      {.kinds = {"pypi"},
       .description = "{label}: yank {current} on {index-host} (your project, Releases, Options, Yank) so new installs "
                      "get {target}. Portlark cannot yank on PyPI."},
      {.kinds = {"homebrew"},
       .reads = {{"tap", {"tap", "repository"}, {"the tap"}}},
       .description = "Point the cask or formula in {tap} ({label}) back to {target}: its download URL and SHA-256."},
      {.kinds = {"scoop"},
       .reads = {{"bucket", {"bucket"}, {"the bucket"}}},
       .description = "Point the manifest in {bucket} ({label}) back to {target}: its version, download URLs and hashes."},
      {.kinds = {"winget"},
       .reads = {{"identifier", {"identifier"}, {"the package"}}},
       .description = "{label}: winget keeps every version. Ask in a pull request to microsoft/winget-pkgs to remove "
                      "{current} of {identifier} (or send {target} again as a new version). Portlark cannot do that "
                      "for you."},
      {.kinds = {"gitlab-releases"},
       .reads = {{"project", {"repo", "repository"}, {"the project"}}},
       .description = "{label}: GitLab treats the newest release by date as the latest one. Delete the release "
                      "{current} on {project} (Deploy, Releases) so the latest address points at {target} again. Its "
                      "tag stays."},
      {.kinds = {"cloudflare"},
       .description = "{label}: for a Worker run `wrangler rollback` and pick the {target} version; for Pages open the "
                      "project, Deployments, choose {target} and Rollback."},
      {.kinds = {"bucket"},
       .reads = {{"bucket", {"bucket"}},
                 {.name = "prefix", .keys = {"prefix"}, .shape = without_slashes},
                 {.name = "place", .otherwise = {"{bucket}/{prefix}", "{bucket}", "the bucket"}}},
       .description = "Upload the update feed rebuilt with {target} as the newest version to {place} ({label}). The "
                      "files of {target} are still in its version folder; only the feed decides what people are "
                      "offered."},
      {.kinds = {"server"},
       .reads = {{"host", {"host"}},
                 {"path", {"path"}},
                 {.name = "place", .otherwise = {"{host}:{path}", "{host}", "the server"}}},
       .description = "Upload the update feed rebuilt with {target} as the newest version to {place} ({label})."},
      {.kinds = {"this-mac"},
       .description = "{label}: every version has its own folder on this Mac, so there is nothing to undo. Open the "
                      "folder of {target} to use that version, or delete the folder of {current}."},
      {.kinds = {"announce"},
       .description = "{label}: a posted message cannot be taken back by Portlark. If {current} was announced and is "
                      "now rolled back to {target}, post a correction in the same place."},
      {.kinds = {"testflight"},
       .description = "{label}: expire the {current} build in App Store Connect (TestFlight, Builds) so testers get "
                      "{target}."},
      {.kinds = {"google-play"},
       .description = "{label}: if {current} is still in a staged rollout, halt it in Play Console (Release, "
                      "Production, Halt rollout). Otherwise publish the code of {target} as {next}."},
      {.kinds = {"firefox"},
       .description = "{label}: disable {current} in the Add-on Developer Hub so new installs get {target}. People who "
                      "have {current} keep it."},
      {.kinds = {"app-store", "mac-app-store", "microsoft-store", "chrome-web-store", "edge-addons"},
       .description = "{label} cannot go back to an older version. Publish the code of {target} again as {next}."},
  };
  return table;
}

constexpr std::string_view kUnknownKind = "{label}: Portlark does not know how to roll back a `{kind}` destination.";

const Row* row_of(std::string_view kind) {
  for (const Row& row : rows())
    if (std::ranges::find(row.kinds, kind) != row.kinds.end()) return &row;
  return nullptr;
}

PlanStep by_hand(std::string description) { return PlanStep{std::move(description), std::nullopt, std::nullopt, std::nullopt}; }

// {tag}: the target's recorded tag, else the product's tag for its version.
std::string tag_of(const model::Product& product, const Release& target) {
  if (target.tag) {
    std::string_view t = text::trim_unicode(*target.tag);
    if (!t.empty()) return std::string(t);
  }
  return product.tag_for(target.version);
}

// A value recorded per destination label, when it is not blank.
std::optional<std::string> recorded(const std::map<std::string, std::string>& by_label, const std::string& label) {
  auto it = by_label.find(label);
  if (it == by_label.end() || text::trim_unicode(it->second).empty()) return std::nullopt;
  return it->second;
}

Texts texts_for(const model::Product& product, const DestinationConfig& dest, std::string_view current,
                const Release& target, std::string_view next) {
  Texts t = {
      {"product", product.name},
      {"label", dest.label},
      {"kind", dest.kind},
      {"current", std::string(current)},
      {"target", target.version},
      {"tag", tag_of(product, target)},
      {"next", std::string(next)},
      {"channel-tag", std::string(channel_tag(dest.channel))},
      {"release-channel", std::string(model::name(target.channel))},
      {"crate-host", std::string(kCrateRegistryHost)},
      {"index-host", std::string(kPackageIndexHost)},
  };
  if (auto address = recorded(target.urls, dest.label)) t["address"] = *address;
  if (auto remote = recorded(target.remotes, dest.label)) t["remote"] = *remote;
  return t;
}

void read_values(const Row& row, const DestinationConfig& dest, Texts& t) {
  for (const Read& r : row.reads) {
    std::optional<std::string> value;
    if (r.derive) {
      value = r.derive(t);
    } else if (!r.keys.empty()) {
      value = setting(dest.settings, r.keys);
      if (value && r.shape) value = r.shape(*value);
    }
    if (!value)
      for (std::string_view alt : r.otherwise)
        if (all_set(alt, t)) {
          value = fill_text(alt, t);
          break;
        }
    if (value) t.insert_or_assign(std::string(r.name), std::move(*value));
  }
}

}  // namespace

std::string_view channel_tag(model::Channel channel) {
  switch (channel) {
    case model::Channel::beta: return "beta";
    case model::Channel::alpha: return "alpha";
    case model::Channel::stable: break;
  }
  return "latest";
}

std::optional<std::string> setting(const std::map<std::string, std::string>& settings,
                                   std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    auto it = settings.find(std::string(key));
    if (it == settings.end()) continue;
    std::string_view value = text::trim_unicode(it->second);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> setting(const DestinationConfig& dest, std::span<const std::string_view> keys) {
  return setting(dest.settings, keys);
}

std::optional<std::string> setting(const DestinationConfig& dest, std::initializer_list<std::string_view> keys) {
  return setting(dest.settings, std::span<const std::string_view>(keys.begin(), keys.size()));
}

CommandSpec tool_command(const std::map<std::string, std::string>& settings, std::string_view tool,
                         std::vector<std::string> args) {
  std::string path_key = fmt::format("tool_path.{}", tool);
  std::string_view keys[] = {path_key};
  CommandSpec command(setting(settings, keys).value_or(std::string(tool)), std::move(args));
  std::string_view account_key[] = {"account"};
  if (auto account = setting(settings, account_key); account && !text::eq_ignore_ascii_case(*account, "default"))
    command.env.emplace("PORTLARK_ACCOUNT", std::move(*account));
  return command;
}

std::optional<std::string> netlify_deploy_id(std::string_view address) {
  size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(scheme + 3);
  host = host.substr(0, host.find("://"));
  host = host.substr(0, host.find('/'));
  size_t dashes = host.find("--");
  if (dashes == std::string_view::npos) return std::nullopt;
  std::string_view id = host.substr(0, dashes);
  std::string_view site = host.substr(dashes + 2);
  bool plain = !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!plain) return std::nullopt;
  // A site name before the domain: "{id}--.netlify.app" names no site.
  if (site.size() <= kNetlifySiteDomain.size() ||
      !text::eq_ignore_ascii_case(site.substr(site.size() - kNetlifySiteDomain.size()), kNetlifySiteDomain))
    return std::nullopt;
  return std::string(id);
}

void destination_steps(Plan& plan, const model::Product& product, const DestinationConfig& dest,
                       std::string_view current, const Release& target, std::string_view next) {
  Texts t = texts_for(product, dest, current, target, next);
  const Row* row = row_of(dest.kind);
  if (!row) {
    plan.steps.push_back(by_hand(fill_text(kUnknownKind, t)));
    return;
  }
  if (row->own_commands) {
    command_steps(plan, product, dest, current, target);
    return;
  }
  read_values(*row, dest, t);
  if (row->tool.empty()) {
    plan.steps.push_back(by_hand(fill_text(model::said_on(row->description), t)));
    return;
  }
  if (!std::ranges::all_of(row->needs, [&](std::string_view need) { return t.contains(need); })) {
    std::string fallback = fill_text(row->fallback, t);
    if (row->fallback_is_note)
      plan.notes.push_back(std::move(fallback));
    else
      plan.steps.push_back(by_hand(std::move(fallback)));
    return;
  }
  std::vector<std::string> args;
  for (const Arg& arg : row->args)
    if (std::ranges::all_of(arg.when, [&](std::string_view name) { return t.contains(name); }))
      args.push_back(fill_text(arg.text, t));
  plan.steps.push_back(PlanStep{fill_text(model::said_on(row->description), t),
                                tool_command(dest.settings, row->tool, std::move(args)), std::nullopt, std::nullopt});
}

void command_steps(Plan& plan, const model::Product& product, const DestinationConfig& dest,
                   std::string_view current, const Release& target) {
  const std::string& label = dest.label;
  auto refuse = [&](std::string_view reason) {
    plan.steps.push_back(by_hand(fmt::format("{}: {} Undo {} the way you deploy it, so people get {}.", label, reason,
                                             current, target.version)));
  };

  auto commands = own_command::parse_commands(setting(dest, {"rollback"}).value_or(""));
  if (!commands) return refuse(fmt::format("Its rollback commands cannot be read ({}).", commands.error()));
  if (commands->empty()) return refuse("No rollback commands are saved for it.");
  auto secret_names = own_command::env_names(setting(dest, {"env"}).value_or(""));
  if (!secret_names) return refuse(fmt::format("Its secret variables cannot be read ({}).", secret_names.error()));

  const own_command::Values values{target.version, tag_of(product, target), product.name, std::nullopt, std::nullopt};
  std::vector<CommandSpec> filled;
  filled.reserve(commands->size());
  for (size_t i = 0; i < commands->size(); ++i) {
    auto command = own_command::fill((*commands)[i], values, product.root);
    if (!command) return refuse(fmt::format("Rollback command {} cannot run here: {}", i + 1, command.error()));
    filled.push_back(std::move(*command));
  }
  // The plan shows (and the pins cover) the program that would start.
  for (CommandSpec& command : filled)
    if (command.program.find('/') == std::string::npos && !command.program.starts_with('~'))
      if (auto found = tools::find(command.program)) command.program = text::from_utf8_lossy(found->native());

  auto own = approvals::OwnStep::from_settings(label, approvals::trimmed_settings(dest.settings));
  own.pins = own_pins::pins_for(product.root, filled);
  if (auto note = own_pins::code_note(product.root, filled, own.pins))
    plan.notes.push_back(fmt::format("{}: {}", label, *note));

  const size_t n = filled.size();
  for (size_t i = 0; i < n; ++i) {
    CommandSpec& command = filled[i];
    for (const std::string& name : *secret_names) command.env.insert_or_assign(name, std::string(approvals::kSecretMask));
    std::string action =
        n == 1 ? std::string("Run your rollback command") : fmt::format("Run rollback command {} of {}", i + 1, n);
    plan.steps.push_back(PlanStep{fmt::format("{} on {} to go back to {}.", action, label, target.version),
                                  std::move(command), std::nullopt, own});
  }
  plan.notes.push_back(fmt::format(
      "{}: Portlark cannot tell what your rollback commands change. They run in the product folder in this order, and "
      "the first that fails stops the rest.",
      label));
}

Plan rollback_plan(const model::Product& product, const Release& current, const Release& target) {
  Plan plan;
  plan.title = fmt::format("Roll back {} from {} to {}", product.name, current.version, target.version);
  if (product.destinations.empty()) {
    plan.destination = "No destinations";
  } else {
    for (const auto& dest : product.destinations) {
      if (!plan.destination.empty()) plan.destination += ", ";
      plan.destination += dest.label;
    }
  }
  for (const auto& artifact : target.artifacts) plan.files.push_back(text::from_utf8_lossy(artifact.path.native()));
  plan.irreversible = false;

  if (current.version == target.version) {
    plan.notes.push_back(fmt::format("{} is already the current release.", target.version));
    return plan;
  }
  auto from = semver::parse(current.version);
  auto to = semver::parse(target.version);
  if (from && to && *to > *from)
    plan.notes.push_back(
        fmt::format("{} is newer than {}, so this moves forward, not back.", target.version, current.version));
  if (target.state == ReleaseState::withdrawn)
    plan.notes.push_back(fmt::format("{} was withdrawn earlier. Check why before going back to it.", target.version));
  if (product.destinations.empty()) {
    plan.notes.push_back("No destinations are set up, so there is nothing to roll back.");
    return plan;
  }

  const std::string next = semver::bump(current.version, semver::Bump{semver::Bump::patch}).value_or("a higher version");
  for (const auto& dest : product.destinations) destination_steps(plan, product, dest, current.version, target, next);

  bool updaters = std::ranges::any_of(product.stacks, [](const model::Stack& s) {
    return s.kind() == model::Stack::xcode || s.kind() == model::Stack::tauri || s.kind() == model::Stack::electron;
  });
  if (updaters)
    plan.notes.push_back(fmt::format(
        "Apps that already updated to {} stay on it: Sparkle, Tauri and Electron updaters never install an older "
        "version. Ship the fix as {} to move them.",
        current.version, next));
  return plan;
}

}  // namespace pl::release::rollback
