/*
 * Describes the destination for Rust crates to the shared modules and builds the command lines,
 * plan and rollback recipe for it. A request is first held against git: check_request stops it if
 * the folder has uncommitted files. The plan then settles the crate name, asks check_destination
 * whether the project allows the public registry, and lists a lookup of the version followed by
 * the upload. Apart from that git status, the request and plan code here runs no command; it only
 * describes them.
 */
#include "pl/publish/kinds/crates_io.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"
#include "pl/runner/run.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/setting_help.hpp"
#include "pl/publish/logins.hpp"

namespace pl::publish::crates_io {

DestinationInfo CratesIo::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = std::string(hosts::kCratesName);
  d.platforms = {model::Platform::package, model::Platform::cli};
  d.automation = Automation::full;
  d.ranks_versions = true;  // pip and cargo install the highest version
  d.requirements = {
      Requirement(RequirementKind::tool, "cargo", "Cargo", std::string(kRustupUrl)),
      Requirement(RequirementKind::secret, std::string(kTokenKey), fmt::format("{} API token", hosts::kCratesName),
                  "New Token. Scopes: publish-new, publish-update. The account needs a verified email."),
      Requirement(RequirementKind::setting, "package", "Crate name", "Read from Cargo.toml when empty"),
  };
  // Starts at 1 because entry 0, the cargo tool, is the one that must be there. The token can be
  // missing since cargo has a login of its own, and the crate name since it can come from
  // Cargo.toml. A new entry put first would change which one is required.
  for (size_t i = 1; i < d.requirements.size(); ++i) d.requirements[i].optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("dir", "Subfolder", std::string(setting_help::kSubfolder)),
  };
  // "api_base" is read by check_url, "package" and "dir" by the commands and by crate_name_of.
  // Only the last two are also shareable.
  d.reads = {"api_base", "package", "dir"};
  d.shareable = {"package", "dir"};
  d.timeout_minutes = 20;
  d.services = {{"crates", std::string(hosts::kCratesName)}};
  d.lives = {{std::string(kTokenKey), std::string(hosts::kCratesName), std::nullopt,
              std::string(hosts::kCratesWeb) + "/settings/tokens", nullptr, 9}};
  d.programs = {{"cargo", std::string(kTokenKey)}};
  d.sign_ins = {{"crates", "cargo", std::string(hosts::kCratesName) + " sign in", "cargo login", std::string(kTokenKey), "", 9,
                 [](const logins::Probe& probe) { return logins::crates(probe.home); }}};
  // Must be the id of the entry in `sign_ins` above.
  d.sign_in = "crates";
  // The plus sign turns the lambda into a plain function pointer, so it can't capture anything and
  // gets all it needs through its parameters.
  d.key_checks.push_back({{std::string(kTokenKey)}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view account,
                                    std::optional<std::string_view> profile) {
                            return keycheck::token_call(ctx, profile, account, std::string(hosts::kCratesName), endpoints.crates + "/api/v1/me", true, {"user", "login"});
                          }});
  d.check_prefixes = {"crate."};
  return d;
}

std::unique_ptr<Destination> make() { return std::make_unique<CratesIo>(); }

// The porcelain format stays the same across git versions and user settings, which entries_of
// relies on. The "." limits the answer to the working folder, so changes elsewhere in the
// repository don't count. Edits inside a submodule are ignored, but a submodule moved to another
// commit still shows.
model::CommandSpec status_cmd(const model::DestinationConfig& config) {
  model::CommandSpec c = model::CommandSpec::git({"status", "--porcelain", "--ignore-submodules=dirty", "--", "."});
  c.program = common::tool(config, "git");
  c.cwd = common::opt(config, "dir").value_or("");
  return c;
}

std::vector<std::string> entries_of(std::string_view out) {
  std::vector<std::string> entries;
  while (!out.empty()) {
    const size_t end = out.find('\n');
    const std::string_view line = text::trim_unicode(out.substr(0, end));
    out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
    if (!line.empty()) entries.emplace_back(line);
  }
  return entries;
}

// Names at most five files but counts them all: with 7 entries it says "7 files", shows the first
// five joined by "; " and ends the list with "; and more". `head` opens the message and `tail`
// says what to do, so callers can word both for their own moment.
std::string dirty_message(std::string_view crate, std::string_view version, const std::vector<std::string>& entries,
                          std::string_view head, std::string_view tail) {
  std::string shown;
  for (size_t i = 0; i < entries.size() && i < 5; ++i) shown += (i ? "; " : "") + entries[i];
  return fmt::format(
      "{}: {} of {} {} {} not committed ({}{}). cargo publish refuses to run with uncommitted changes, because the "
      "published crate must match your code. {}",
      head, text::count(entries.size(), "file"), crate, version, entries.size() == 1 ? "is" : "are", shown,
      entries.size() > 5 ? "; and more" : "", tail);
}

Result<std::string> check_url(const PublishInput& input, std::string_view crate) {
  auto base = PL_TRY(common::test_base(input.config, "api_base"));
  // A view into `base`, which must stay alive until the address is put together. Trailing slashes
  // are cut so that the path doesn't start with a double one.
  std::string_view b = base ? std::string_view(*base) : hosts::kCratesWeb;
  while (b.ends_with('/')) b.remove_suffix(1);
  return fmt::format("{}/api/v1/crates/{}/{}", b, crate, input.version);
}

// The registry is always named, so Cargo's configured default doesn't decide where the crate goes.
// Without a "package" setting there is no "-p", and cargo picks the crate from the folder it runs
// in. The name is not checked here; crate_name_of turns down one that cargo would read as an
// option, and plan calls it first.
model::CommandSpec publish_cmd(const PublishInput& input) {
  std::vector<std::string> args{"publish", "--registry", std::string(kRegistryName)};
  if (auto package = common::opt(input.config, "package")) {
    args.emplace_back("-p");
    args.push_back(*package);
  }
  return common::cmd(common::tool(input.config, "cargo"), std::move(args),
                     common::opt(input.config, "dir").value_or(""));
}

Status check_request_with(const model::Product& product, const model::DestinationConfig& config,
                          std::string_view version, std::chrono::milliseconds limit) {
  // Comes before git runs, because status_cmd uses "dir" as its working folder.
  if (auto dir = common::opt(config, "dir")) PL_TRY(common::inside_product(product.root, config.label, "dir", *dir));
  // A git that waits (a hung file-system monitor, a network file system)
  // must not hold the filing: a run stopped at the limit finds nothing, as
  // does one that cannot start or fails.
  auto out = runner::capture(status_cmd(config), product.root, limit);
  if (!out) return ok();
  const auto entries = entries_of(*out);
  if (entries.empty()) return ok();
  // Looked up only now, as just the message needs it: a folder without changes passes even if no
  // crate name can be found, and plan reports that later.
  const std::string crate = PL_TRY(crate_name_of(product.root, config));
  return std::unexpected(
      msg(dirty_message(crate, channel::bare_version(version), entries, "Commit the version change first",
                        "Commit them (git add and git commit), then ask again.")));
}

// Fixes the time limit; check_request_with takes it as a parameter so that a caller can choose
// another.
Status CratesIo::check_request(const model::Product& product, const model::DestinationConfig& config,
                               std::string_view version) const {
  return check_request_with(product, config, version, kStatusLimit);
}

// The order matters: paths are checked before files under them are read, and check_destination
// needs the crate name to find the right manifest. The first failure ends the plan, so a project
// that keeps its crate off the public registry never gets one to approve.
Result<approvals::Plan> CratesIo::plan(const PublishInput& input) const {
  PL_TRY(common::check_paths(input));
  const std::string crate = PL_TRY(crate_name_of(input.product.root, input.config));
  PL_TRY(check_destination(input.product.root, input.config, crate));
  const std::string& v = input.version;

  approvals::Plan plan;
  plan.title = fmt::format("Publish {} {} to {}", crate, v, hosts::kCratesName);
  plan.destination = input.config.label;
  approvals::PlanStep check;
  check.description = fmt::format("Check whether {} {} is already on {}", crate, v, hosts::kCratesName);
  // A test address that isn't accepted fails the whole plan here.
  check.request = "GET " + PL_TRY(check_url(input, crate));
  plan.steps.push_back(std::move(check));
  // Built from publish_cmd, so the plan shows the same folder, registry and "-p" as that function
  // gives.
  plan.steps.push_back(approvals::PlanStep{fmt::format("Package, verify and upload {} {}", crate, v),
                                           common::masked(publish_cmd(input), {std::string(kTokenVariable)}),
                                           std::nullopt, std::nullopt});
  plan.notes.emplace_back(
      "cargo publish refuses to run while the crate has uncommitted changes. Portlark looks (git status, read only) "
      "before it publishes and stops with the list if there are any.");
  // Needs both: a beta request for 1.2.0 gets the note, with 1.2.0-beta.1 as the example, while
  // one for 1.2.0-beta.1 doesn't, since its number already marks it as a pre-release.
  if (input.channel != model::Channel::stable && !channel::prerelease(v))
    plan.notes.push_back(fmt::format(
        "{0} has no beta channel: a version is a pre-release only when its number says so (like {1}-beta.1). {1} "
        "goes out as an ordinary release.",
        hosts::kCratesName, v));
  plan.notes.emplace_back(
      "A published crate version can be yanked but never deleted or replaced. With no token in Accounts cargo uses "
      "its own login (cargo login).");
  // Holds although there is a rollback recipe: a yank keeps new projects from choosing the
  // version, but the upload stays public.
  plan.irreversible = true;
  return plan;
}

// ---- Rollback ----

const release::rollback::Recipe* CratesIo::rollback_recipe() const {
  // Static, so the pointer handed out stays valid after the call and each caller gets the same
  // recipe. It yanks the current version and uploads nothing; the target version appears only in
  // the description.
  static const release::rollback::Recipe recipe{
      .reads = {{"crate", {"crate", "package", "name"}, {"{product}"}},
                {.name = "crate-host", .otherwise = {hosts::kCratesName}}},
      .tool = "cargo",
      .args = {{"yank"}, {"--version"}, {"{current}"}, {"{crate}"}},
      .description = "Yank {crate} {current} on {crate-host} so new installs resolve to {target}. Projects that already "
                     "lock {current} keep it; `cargo yank --undo` brings it back.",
      .token_account = kTokenKey,
      .token_variable = "CARGO_REGISTRY_TOKEN"};
  return &recipe;
}

}  // namespace pl::publish::crates_io
