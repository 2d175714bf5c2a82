/*
 * Works out the npm command lines that look up, publish and tag a package version, and decides
 * whether the stored npm token may go along. Almost everything turns on the registry in Steps: its
 * host settles whether the token counts, which page a version has and what the person is told.
 * plan takes the steps first, then asks uses_token, then hands both answers to the command
 * builders, which all end in config_args so that they address the same registry. The public
 * registry is asked of npm and may be unknown; in that case no registry is treated as public.
 */
#include "pl/publish/kinds/npm.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/setting_help.hpp"
#include "pl/publish/logins.hpp"
#include "pl/library/context.hpp"

namespace pl::publish::npm {

namespace {

// The same name is written out in the .npmrc line that npmrc makes and in the rollback recipe
// below. Change all three together, or npm finds no value for its token.
constexpr std::string_view kTokenVariable = "NPM_TOKEN";

// Empty when npm names no default registry. Comparing that empty optional with a host gives false,
// so where npm cannot be asked, a token without a named account is held back and not sent on a
// guess.
std::optional<std::string> public_host() {
  auto registry = hosts::npm_public_registry();
  if (!registry) return std::nullopt;
  return common::host_of(*registry);
}

// npm takes two words for --access; anything else fails at the publish.
constexpr std::string_view kAccess[] = {"public", "restricted"};

// Returns a complaint, or nothing when the value is fine. Settings other than access pass, and so
// does a blank value, which means "not set". Surrounding space is ignored but case is not: "
// public " passes, "Public" is refused.
std::optional<std::string> check_access(std::string_view key, std::string_view raw) {
  const std::string_view value = text::trim_unicode(raw);
  if (key != "access" || value.empty() || std::ranges::find(kAccess, value) != std::end(kAccess)) return std::nullopt;
  return fmt::format("The value of access is public or restricted, not \"{}\".", value);
}

}  // namespace

DestinationInfo Npm::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "npm";
  d.platforms = {model::Platform::package, model::Platform::cli};
  d.automation = Automation::full;
  d.requirements = {
      Requirement(RequirementKind::tool, "npm", "npm", "Comes with Node.js: " + tools::hint_on("npm", "brew install node")),
      Requirement(RequirementKind::secret, std::string(kTokenKey), "npm access token",
                  "Granular token. Turn on Bypass two-factor authentication. Read and write; All packages for a first "
                  "publish."),
      Requirement(RequirementKind::setting, "package", "Package name", "Read from package.json when empty"),
      Requirement(RequirementKind::setting, "dir", "Package folder", "Relative to the product root"),
  };
  // Leaves just the npm tool itself required. It has to stay first in the list, both for this loop
  // and for need_of_program further down, which takes front().
  for (size_t i = 1; i < d.requirements.size(); ++i) d.requirements[i].optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      [] {
        Requirement access = Requirement::setting(
            "access", "Access", "public or restricted. Scoped packages (@name/pkg) are restricted by npm unless you say public.");
        // Taken from the array check_access compares with, so the choices offered and the values
        // accepted cannot drift apart.
        access.choices = {std::string(kAccess[0]), std::string(kAccess[1])};
        return access;
      }(),
      Requirement::setting("registry", "Registry", ""),
      Requirement::setting("dir", "Subfolder", std::string(setting_help::kSubfolder)),
  };
  d.reads = {"access", "dir", "package", "registry"};
  d.check_setting = &check_access;
  d.shareable = {"package", "dir", "access", "registry"};
  d.help_when_read = [](std::string_view key) {
    // Asks npm for its default only when this help is read.
    if (key != "registry") return std::string();
    auto registry = hosts::npm_public_registry();
    return fmt::format("Another npm registry address. {} when empty.", registry ? *registry : "npm's default");
  };
  d.timeout_minutes = 20;
  d.services = {{"npm", "npm"}};
  // The page lies on the website of npm's own registry, asked of npm only when the row is read.
  d.lives = {{std::string(kTokenKey), "npm", 90, std::nullopt, +[]() -> std::optional<std::string> {
                if (auto site = hosts::npm_website()) return *site + "/creating-and-viewing-access-tokens";
                return std::nullopt;
              }, 3}};
  d.programs = {{"npm", std::string(kTokenKey)}};
  d.explain_failure = [](std::string_view program, std::string_view lower) -> std::optional<std::string> {
    // The text is searched for lower case words only, so the caller has to pass the output already
    // lowered; npm prints the code itself as EOTP.
    if (program != "npm" || (lower.find("eotp") == std::string_view::npos &&
                             lower.find("one-time password") == std::string_view::npos))
      return std::nullopt;
    return std::string(
        "npm asked for a one time code, which Portlark cannot type. Make a new npm token with \"Bypass "
        "two-factor authentication\" turned on and save it in Accounts.");
  };
  d.sign_ins = {{"npm", "npm", "npm sign in", "npm login", std::string(kTokenKey),
                 "An npm login lasts 2 hours, then publishing asks for a code. Keep a token with Bypass two-factor "
                 "authentication here.",
                 3, &logins::npm}};
  d.sign_in = "npm";
  d.key_checks.push_back({{std::string(kTokenKey)}, &keycheck::npm_check});
  d.check_prefixes = {"npm."};
  // With no registry of its own and none named by npm, npm cannot publish anywhere.
  d.need_of_program = [](const model::DestinationConfig& config) -> std::optional<Requirement> {
    // A destination that does have a registry to go to needs nothing extra from here.
    if (!lacks_registry(config)) return std::nullopt;
    // The lambda captures nothing and so has no instance to ask; a fresh one supplies the list.
    // This does not recurse without end, because info() stores the lambda and does not call it.
    return make()->info().requirements.front();
  };
  return d;
}

std::vector<Requirement> Npm::requirements(const model::DestinationConfig& config) const {
  std::vector<Requirement> out = info().requirements;
  // The token's help speaks of npm's public registry (granular tokens, the
  // two-factor bypass); a destination on another registry is told of its own.
  auto registry = common::opt(config, "registry");
  if (!registry) return out;
  const std::string host = common::host_of(normalise(*registry));
  // An address without a readable host keeps the general help, as does one on the public registry.
  // If the public registry is unknown, the comparison fails and the registry's own wording is
  // used.
  if (host.empty() || public_host() == host) return out;
  for (Requirement& r : out)
    if (r.kind == RequirementKind::secret && r.key == kTokenKey)
      r.help = fmt::format("A token {} gives for publishing, made on that registry, with read and write access. A "
                           "token of npm's public registry is never sent there.",
                           host);
  return out;
}

std::unique_ptr<Destination> make() { return std::make_unique<Npm>(); }

// Names the host a destination publishes to, with the same fallback as elsewhere: its own
// registry, else npm's public one, else nothing.
std::optional<std::string> Npm::place(const model::DestinationConfig& config) const {
  if (auto registry = common::opt(config, "registry")) return common::host_of(normalise(*registry));
  return public_host();
}

Status check_registry(std::string_view label, std::string_view address) {
  const auto u = http::url_parts(address);
  const bool web = u && (u->scheme == "http" || u->scheme == "https") && !u->host.empty() &&
                   (address.starts_with("http://") || address.starts_with("https://"));
  bool plain = true;
  // There is no increment in the loop header: decode_at moves i past each character it reads. Up
  // to 0x20 covers the control characters and the plain space; the second test catches wider ones
  // such as the no-break space U+00A0.
  for (size_t i = 0; i < address.size();) {
    const char32_t c = text::decode_at(address, i);
    if (c <= 0x20 || text::is_unicode_space(c)) plain = false;
  }
  if (web && plain && !common::breaks_line(address)) return ok();
  return std::unexpected(msg(fmt::format(
      "{}: the \"registry\" setting must be one absolute http or https address without spaces or control "
      "characters. Nothing was sent.",
      label)));
}

// Makes the two lines of a config file that holds no secret: the doubled braces come out as
// ${NPM_TOKEN}, which npm replaces from its environment when it reads the file. The address is
// checked again here because a line break in it would start a config line of its own, and nothing
// is written for one that is empty or reads as an option.
Result<std::string> npmrc(std::string_view registry) {
  if (registry.empty() || common::reads_as_option(registry) || common::breaks_line(registry))
    return std::unexpected(msg("the npm registry address holds a space or a control character, so no .npmrc is "
                               "written for it"));
  // npm files credentials under the address without its scheme. For an https registry on host h
  // the second line therefore starts with //h/:_authToken, while the first line keeps the full
  // address.
  std::string_view bare = registry;
  while (bare.starts_with("https:")) bare.remove_prefix(6);
  while (bare.starts_with("http:")) bare.remove_prefix(5);
  return fmt::format("registry={}\n{}:_authToken=${{NPM_TOKEN}}\n", registry, bare);
}

// Compares hosts alone, so scheme and path play no part. Without a known public registry the
// answer is false for any address.
bool is_public(std::string_view registry) {
  const auto pub = public_host();
  return pub && *pub == common::host_of(registry);
}

std::string no_token_sentence(std::string_view registry) {
  // Said where the person reads it: the window has no command line to point at.
  const std::string_view how =
      front_end() == FrontEnd::Desktop
          ? "Give this registry a token of its own in the destination's Set up: under Account choose New account…, "
            "name it and paste the token there."
          : "Save one for this registry with `portlark accounts set npm:token --account NAME`, then set account=NAME "
            "on the destination.";
  return fmt::format("No npm token was sent to {}: a token saved for the public registry goes only there. {}", registry,
                     how);
}

// Catches the one contradictory setting: the account written out as "default", in any case and
// with space around it, on a registry that is not the public one. The default token does not go
// there, so this stops with an explanation instead of quietly publishing without it. An account
// that is not set at all passes; uses_token then simply answers false.
Status check_account(const model::DestinationConfig& config, std::string_view registry) {
  auto account = config.settings.find("account");
  if (account == config.settings.end() || !text::eq_ignore_ascii_case(text::trim_unicode(account->second), "default"))
    return ok();
  if (is_public(registry)) return ok();
  return std::unexpected(msg(no_token_sentence(registry)));
}

// On the public registry this is the website's page for one version, or nothing if the website is
// unknown. Elsewhere it is the package's document on the registry, which is the same for all
// versions. request_notes compares recorded addresses with this result, so changing the form makes
// older records look like they belong to another registry.
std::optional<std::string> package_page(const Steps& steps, std::string_view version) {
  if (is_public(steps.registry)) {
    if (auto website = hosts::npm_website())
      return fmt::format("{}/package/{}/v/{}", *website, steps.package, version);
    return std::nullopt;
  }
  // npm's own address of a scoped package's document: "@scope%2fname".
  std::string name = steps.package;
  // Turns @scope/pkg into @scope%2fpkg. A name without a scope has no slash and stays as it is.
  if (const size_t slash = name.find('/'); slash != std::string::npos) name.replace(slash, 1, "%2f");
  // Joined without a separator, so steps.registry has to end in a slash.
  return steps.registry + name;
}

// Has three outcomes. True means the stored token goes along, false means npm uses its own sign
// in, and an error stops the publish. An account named on the destination counts for any registry,
// while the token without an account counts for the public host alone.
Result<bool> uses_token(const model::DestinationConfig& config, const Steps& steps) {
  PL_TRY(check_account(config, steps.registry));
  const std::string host = common::host_of(steps.registry);
  const bool named = PL_TRY(common::profile(config)).has_value();
  const bool counts = named || public_host() == host;
  if (!counts) return false;
  // npm sends the token itself, so the web client's own rule never sees it.
  auto u = http::url_parts(steps.registry);
  // Reached only when a token would be sent. Plain http without one has already returned false
  // above and is no error. Loopback hosts are exempt because the traffic stays on this machine.
  if (u && u->scheme == "http" && !http::is_loopback_host(u->host))
    return std::unexpected(msg(fmt::format(
        "{}: {} is plain http, so the stored npm token is not sent there. Use an https address (plain http only on "
        "this machine).",
        config.label, steps.registry)));
  return true;
}

std::vector<std::string> config_args(const Steps& steps, const std::optional<std::string>& userconfig) {
  std::vector<std::string> args;
  // Passed only when the token is used. Without it npm reads the person's own config, which is
  // where their npm login lives.
  if (userconfig) {
    args.emplace_back("--userconfig");
    args.push_back(*userconfig);
  }
  args.emplace_back("--registry");
  args.push_back(steps.registry);
  // npm lets a registry configured for a scope outrank --registry, so a line in the person's
  // config could send a scoped package elsewhere. Setting the scope's registry on the command line
  // as well closes that gap.
  if (steps.scope) args.push_back(fmt::format("--{}:registry={}", *steps.scope, steps.registry));
  return args;
}

// Asks for the version field of exactly this version, which changes nothing on the registry. It is
// the check on which the choice between publish_cmd and dist_tag_cmd rests.
model::CommandSpec view_cmd(const PublishInput& input, const Steps& steps,
                            const std::optional<std::string>& userconfig) {
  std::vector<std::string> args{"view", fmt::format("{}@{}", steps.package, input.version), "version"};
  for (auto& a : config_args(steps, userconfig)) args.push_back(std::move(a));
  return common::cmd(common::tool(input.config, "npm"), std::move(args), steps.dir);
}

model::CommandSpec publish_cmd(const PublishInput& input, const Steps& steps,
                               const std::optional<std::string>& userconfig) {
  std::vector<std::string> args{"publish"};
  // With a tarball npm publishes that file; without one it packs the folder the command runs in,
  // steps.dir.
  if (steps.tarball) args.push_back(*steps.tarball);
  args.emplace_back("--tag");
  // Given for stable releases too. Left out, npm would put the tag latest on whatever is
  // published, and a prerelease would reach plain installs.
  args.push_back(channel::dist_tag(input.channel, input.version));
  // The setting wins. Failing that, a scoped package is sent as public, since npm would otherwise
  // treat a new one as restricted; a package without a scope gets no flag. The notes in plan
  // follow the same two branches and must change along with these.
  if (auto access = common::opt(input.config, "access")) {
    args.emplace_back("--access");
    args.push_back(*access);
  } else if (steps.package.starts_with('@')) {
    args.emplace_back("--access");
    args.emplace_back("public");
  }
  for (auto& a : config_args(steps, userconfig)) args.push_back(std::move(a));
  return common::cmd(common::tool(input.config, "npm"), std::move(args), steps.dir);
}

// Moves the tag to a version the registry already holds, with no upload. The tag comes from the
// same call as in publish_cmd, so both routes leave the registry pointing at the same version.
model::CommandSpec dist_tag_cmd(const PublishInput& input, const Steps& steps,
                                const std::optional<std::string>& userconfig) {
  std::vector<std::string> args{"dist-tag", "add", fmt::format("{}@{}", steps.package, input.version),
                                channel::dist_tag(input.channel, input.version)};
  for (auto& a : config_args(steps, userconfig)) args.push_back(std::move(a));
  return common::cmd(common::tool(input.config, "npm"), std::move(args), steps.dir);
}

// Reads back where the tag points now. Tags belong to the package and not to a version, so the
// name goes without one: for the tag beta the field is dist-tags.beta.
model::CommandSpec tag_view_cmd(const PublishInput& input, const Steps& steps,
                                const std::optional<std::string>& userconfig) {
  std::vector<std::string> args{"view", steps.package,
                                "dist-tags." + channel::dist_tag(input.channel, input.version)};
  for (auto& a : config_args(steps, userconfig)) args.push_back(std::move(a));
  return common::cmd(common::tool(input.config, "npm"), std::move(args), steps.dir);
}

Result<approvals::Plan> Npm::plan(const PublishInput& input) const {
  const Steps st = PL_TRY(steps(input));
  const std::string tag = channel::dist_tag(input.channel, input.version);
  const std::string host = common::host_of(st.registry);
  const bool token = PL_TRY(uses_token(input.config, st));
  // The config file with the token line is not made while planning, so its path is shown by a
  // fixed text. When no token is used the flag is absent from the shown commands, just as
  // config_args leaves it out.
  const std::optional<std::string> userconfig =
      token ? std::optional<std::string>(kUserconfigPlaceholder) : std::nullopt;
  const std::vector<std::string> secret_names =
      token ? std::vector<std::string>{std::string(kTokenVariable)} : std::vector<std::string>{};
  const std::string what = fmt::format("{}@{}", st.package, input.version);

  approvals::Plan plan;
  plan.title = fmt::format("Publish {} to npm", what);
  plan.destination = input.config.label;
  // Commands go into the plan through common::masked with the names of the secret variables;
  // adding a step by another way would skip that.
  auto step = [&](std::string description, const model::CommandSpec& c) {
    plan.steps.push_back(approvals::PlanStep{std::move(description), common::masked(c, secret_names), std::nullopt,
                                             std::nullopt});
  };
  // Three steps are listed, but the last two are alternatives: a version that is missing gets
  // published, one that is there gets its tag moved.
  step(fmt::format("Check whether {} is already on {}", what, host), view_cmd(input, st, userconfig));
  step(fmt::format("Publish {} to {} with the dist-tag \"{}\"", what, host, tag), publish_cmd(input, st, userconfig));
  // A version npm holds already is not sent again, but its tag follows it,
  // so what the records call current is what installs get.
  step(fmt::format("Or, when {} is on {} already, point its dist-tag \"{}\" at it", what, host, tag),
       dist_tag_cmd(input, st, userconfig));
  if (st.tarball) plan.files.push_back(*st.tarball);

  if (token)
    plan.notes.push_back(common::goes_to("The npm token", host));
  else
    plan.notes.push_back(fmt::format(
        "The package goes to {} with npm's own sign in: the stored npm token is not sent there. To use a stored one, "
        "name an account on the destination.",
        host));
  // Also true when pub is empty, since an empty optional differs from any string. That is why
  // there is a second wording, which names no public registry.
  if (auto pub = public_host(); pub != host)
    plan.notes.push_back(pub ? fmt::format("{} is not the public npm registry ({}). Publish there only if you run or "
                                           "trust it.",
                                           host, *pub)
                             : fmt::format("{} is not the public npm registry. Publish there only if you run or trust "
                                           "it.",
                                           host));
  if (auto note = channel::note(input.channel, input.version)) plan.notes.push_back(*note);
  // Tells the person that an install without the tag will not pick this version up. For the tag
  // latest that would be untrue, so nothing is said.
  if (tag != "latest")
    plan.notes.push_back(fmt::format(
        "Installs get {} only with npm install {}@{}; plain npm install still gets the latest stable version.",
        input.version, st.package, tag));
  // Covers the same cases as the access flags in publish_cmd. The scoped case matters most: the
  // package becomes public without the person having set anything.
  if (auto access = common::opt(input.config, "access"))
    plan.notes.push_back(fmt::format("Published with access {} (your setting).", *access));
  else if (st.package.starts_with('@'))
    plan.notes.push_back(fmt::format(
        "{} is a scoped package: it is published as public, so anyone can install it. Set \"access\" to restricted "
        "for a private package (needs a paid npm plan).",
        st.package));
  plan.notes.emplace_back(
      "npm never lets the same version be published twice; after 72 hours it cannot be unpublished. With no token in "
      "Accounts npm uses its own login (npm login) and config.");
  plan.irreversible = true;
  return plan;
}

std::vector<std::string> Npm::request_notes(Context& ctx, const PublishInput& input, approvals::Requester) const {
  auto st = steps(input);
  auto lines = history::try_history(ctx.store, input.product.id);
  // These notes are extra information on a request, so unreadable steps or history give an empty
  // list and hold nothing up.
  if (!st || !lines) return {};
  const std::string tag = channel::dist_tag(input.channel, input.version);
  const std::string host = common::host_of(st->registry);
  bool sent_before = false;
  bool this_version = false;
  for (const history::PublishRecord& line : *lines) {
    // Counts successful publishes made through this destination. Failed ones and those marked by
    // hand say nothing certain about what the registry holds.
    if (!line.ok || line.by_hand || line.destination != input.config.label) continue;
    // A destination of the same label on another registry is not this one.
    if (line.url && *line.url != package_page(*st, line.version)) continue;
    sent_before = true;
    this_version = this_version || line.version == input.version;
  }
  std::vector<std::string> notes;
  // Traced with 1.0 and 1.1 on record: asking for 1.1 tells that only the tag moves, asking for
  // 1.2 adds no note. With no matching record and a tag such as beta, the second note warns that
  // npm makes a first version its latest as well.
  if (this_version)
    notes.push_back(fmt::format("{} is on {} already; {} moves to it.", input.version, host, tag));
  else if (!sent_before && tag != "latest")
    notes.push_back(fmt::format(
        "If {} is new on {}, npm makes this first version its latest too, whatever its dist-tag: plain npm install "
        "gets {} until a stable version is published.",
        st->package, host, input.version));
  return notes;
}

// ---- Rollback ----

namespace {

// The scope of a scoped npm package: the part before the first "/" when it begins with "@".
std::optional<std::string> package_scope(const release::rollback::Texts& t) {
  // Gives @scope for @scope/pkg, keeping the "@" that the registry flag in the recipe needs. A
  // name without "@", or with "@" but no slash, has no scope.
  auto package = release::rollback::text_of(t, "package");
  if (!package) return std::nullopt;
  size_t slash = package->find('/');
  if (slash == std::string::npos || !package->starts_with('@')) return std::nullopt;
  return package->substr(0, slash);
}

}  // namespace

const release::rollback::Recipe* Npm::rollback_recipe() const {
  // Builds the same command as dist_tag_cmd with the flags of config_args, but from text
  // templates, so a change to those flags has to be made here too. The arguments for the registry
  // and the scope list the names they draw on. The older version stays on the registry, so going
  // back just moves the tag and uploads nothing. Being static, the recipe outlives the pointer
  // handed out.
  static const release::rollback::Recipe recipe{
      .reads = {{"package", {"package", "name"}, {"{product}"}},
                {"registry", {"registry"}},
                {.name = "scope", .derive = package_scope}},
      .tool = "npm",
      .args = {{"dist-tag"},
               {"add"},
               {"{package}@{target}"},
               {"{channel-tag}"},
               {"--registry", {"registry"}},
               {"{registry}", {"registry"}},
               {"--{scope}:registry={registry}", {"registry", "scope"}}},
      .description = "Point the npm `{channel-tag}` tag of {package} at {target}. Installs pinned to {current} keep it.",
      .token_account = kTokenKey,
      .token_variable = "NPM_TOKEN",
      .prerelease_note = "{label}: {target} is a prerelease, yet `latest` would point at it, so plain npm install "
                         "gets a prerelease. Go back to a stable release unless you mean that."};
  return &recipe;
}

}  // namespace pl::publish::npm
