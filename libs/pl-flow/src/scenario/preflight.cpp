// Readiness to ship: the problems a scenario would meet, found before a Ship
// run changes anything, each a sentence that says what to do.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/build/artifacts.hpp"
#include "pl/build/build.hpp"
#include "pl/flow/ci/collect.hpp"
#include "pl/flow/ci/init.hpp"
#include "pl/flow/ci/records.hpp"
#include "pl/flow/ci/workflow.hpp"
#include "pl/flow/destinations.hpp"
#include "pl/flow/feeds.hpp"
#include "pl/detect/detect.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/flow/signing.hpp"
#include "pl/library/context.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/package/start/notarize.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/release/tauri.hpp"
#include "pl/runner/run.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::scenario {

namespace {

using S = ScenarioStep;
using approvals::Requester;

// Limits for the two outside commands of ci_state: the short one for git reading the local commit,
// the longer one for gh asking GitHub. Running out of time counts as CI that could not be checked.
inline constexpr std::chrono::seconds kHeadLimit{5};
inline constexpr std::chrono::seconds kRunsLimit{15};

// One check's state: problems in the order found, each once.
struct Check {
  // Both references must outlive the check; preflight_for keeps it on its own stack for one pass
  // over the steps.
  Context& ctx;
  const model::Product& product;
  Requester requester;
  signing::SigningSettings settings;
  std::vector<package::formats::PackageFormat> formats;
  bool native_package = false;  // the latest Package step so far is a DMG, ZIP or PKG
  // Filled by the first Sign step that needs it and then reused, so several Sign steps list the
  // identities once.
  std::optional<std::vector<package::sign::SigningIdentity>> identities;
  std::vector<std::string> problems;

  // Compares whole sentences. Two Build steps that lack the same tool therefore give one line, at
  // the place where it was first found.
  void add(std::string problem) {
    if (std::ranges::find(problems, problem) == problems.end()) problems.push_back(std::move(problem));
  }

  // A missing target or one that is off for this host ends the check at once, since its tools no
  // longer matter. Otherwise every missing tool is reported, not just the first.
  void build(const std::string& target_id) {
    const auto target = std::ranges::find(product.targets, target_id, &model::Target::id);
    if (target == product.targets.end()) return add(fmt::format("{} has no build target {}.", product.name, target_id));
    if (auto off = build::off_for_this_host(*target)) return add(*off);
    for (const auto& tool : build::missing_tools(*target, product.root)) {
      // An install hint is no help for a tool that exists only on macOS, so that sentence takes
      // its place.
      if (auto elsewhere = model::only_on_macos(tool.name)) {
        add(std::move(*elsewhere));
        continue;
      }
      add(tool.install_hint.empty() ? fmt::format("Install {}.", tool.name)
                                    : fmt::format("Install {} ({}).", tool.name, tool.install_hint));
    }
  }

  // Records what kind of package this is for a later Notarize step, then checks that the format is
  // known and can be made on this host.
  void package(const std::string& format) {
    // Each Package step overwrites the flag, so only the nearest one before Notarize counts: "dmg"
    // followed by a format outside these three leaves it false. It is set before the checks below,
    // so a DMG that this host cannot make is reported once and not again as a missing package.
    native_package = format == "dmg" || format == "zip" || format == "pkg";
    const auto row = std::ranges::find(formats, format, &package::formats::PackageFormat::id);
    if (row == formats.end()) return add(package::formats::unknown_format_message(product, format));
    if (!row->host_ok)
      add(row->note_text.value_or(fmt::format("{} cannot be made on {}.", format, model::this_computer())));
  }

  // No identity and the ad hoc identity both pass, because the run falls back to ad hoc signing by
  // itself. Only a named identity is looked up.
  void sign() {
    if (!settings.identity || *settings.identity == package::sign::kAdHoc) return;
    // A listing that fails counts as an empty list, and a named identity is then looked up in
    // that.
    if (!identities) identities = package::sign::identities().value_or(std::vector<package::sign::SigningIdentity>{});
    if (!signing::identity_known(*identities, *settings.identity))
      add(fmt::format("The signing identity {} is not in {}'s {}: choose another ({}).", *settings.identity,
                      model::this_computer(), model::keychain(),
                      signing_where(requester, product.id, "--identity NAME")));
  }

  // The three checks do not stop one another, so a wrong package, an unsuitable identity and
  // missing credentials can all show up in one answer.
  void notarize() {
    if (!native_package) add("Notarize needs a DMG, ZIP or PKG Package step right before it.");
    // Given the raw setting, which may be empty; whatever sentence comes back is added as it is.
    if (auto problem = package::start::notarize_identity_check(settings.identity, product, requester))
      add(*problem);
    // From here on only the wording is left, and it depends on who asked and on whether the app is
    // on this computer.
    if (signing::effective_notary(settings, ctx.secrets)) return;
    const bool app = model::app_here();
    std::string where;
    if (requester == Requester::app)
      where = "add one in Settings, Signing";
    else if (requester == Requester::cli)
      where = fmt::format("portlark signing {} --notary-profile NAME ({})", product.id,
                          app ? "an API key is added in the app"
                              : "or an API key: portlark accounts set asc:key_p8 --file <AuthKey.p8>");
    else
      where = app ? std::string("add one in the Portlark app (Settings, Signing)")
                  : signing_where(requester, product.id, "--notary-profile NAME");
    add(fmt::format("Notarizing needs a notarytool keychain profile or an App Store Connect API key: {}.", where));
  }

  // Whether CI has built the folder's current commit; none when it cannot be asked.
  std::optional<std::pair<bool, std::string>> ci_state() const {
    // None means that the question could not be asked: git, the repository lookup, gh or reading
    // its answer failed. Otherwise the pair holds whether CI is ready and the commit it was asked
    // about, which ci_files needs for its sentence.
    auto head = runner::capture(ci::git({"rev-parse", "HEAD"}), product.root, kHeadLimit);
    if (!head) return std::nullopt;
    // Git ends its output with a newline, which would otherwise end up in the --commit argument
    // and spoil the comparison with head_sha.
    const std::string commit(text::trim_unicode(*head));
    auto repo = ci::github_repo(product);
    if (!repo) return std::nullopt;
    // Narrowed to this commit and to the product's own workflow, which gh accepts by file name, so
    // other workflows on the same commit do not count.
    std::vector<std::string> args = {"run", "list", "-R", fmt::format("{}/{}", repo->owner, repo->repo),
                                     "--commit", commit, "--workflow",
                                     fs::path(ci_workflow::workflow_path).filename().string(), "--json",
                                     std::string(ci::kFields), "--limit", "20"};
    auto listed = runner::capture(model::CommandSpec(publish::github::gh_program(), std::move(args)), product.root,
                                  kRunsLimit);
    if (!listed) return std::nullopt;
    auto runs = ci::read_runs(*listed);
    if (!runs) return std::nullopt;
    // A run without a head_sha is accepted because the listing was already limited to the commit.
    const auto run = std::ranges::find_if(
        *runs, [&](const ci::RunInfo& r) { return r.head_sha.empty() || r.head_sha == commit; });
    // Ready means that a run was found and judge raises nothing against it. The test for end comes
    // first, so judge never gets a run that does not exist.
    const bool ready = run != runs->end() && !ci::judge(*run, commit);
    return std::pair{ready, commit};
  }

  // Checks the version before the commit. If the version to ship differs from the one the product
  // holds, the sentence about setting, committing and pushing is the only answer and CI is not
  // asked.
  void ci_files(const std::optional<std::string>& version) {
    // A version no file holds (a tool versioned by its tags, a plain site)
    // is nothing CI builds: only the commit is compared.
    const bool in_files = !detect::detect(product.root).version_files.empty();
    // Both sides go through bare_version, so they are compared in the same form. A product without
    // a version counts as different as soon as a version is given.
    if (in_files && version &&
        (!product.version ||
         publish::channel::bare_version(*version) != publish::channel::bare_version(*product.version)))
      return add(
          "Files from other systems are part of Ship, and CI builds only what is committed. Set the version first, "
          "commit and push, then Ship.");
    const auto state = ci_state();
    if (!state)
      return add("Files from other systems: CI could not be checked (is this project on GitHub, and is gh signed in? "
                 "gh auth login).");
    // Covers both a commit without any run and a run that judge objects to.
    if (!state->first)
      add(fmt::format("Files from other systems: CI has not finished for {} yet.", ci::short_id(state->second)));
  }

  // The updater key matters only to the Tauri feed, while each feed needs a download address. A
  // Tauri feed can therefore add both problems.
  void feed(const std::string& kind) {
    if (kind == "tauri" && !pl::release::tauri::tauri_config_pubkey(product))
      add("The Tauri feed needs the updater set up: a public key in tauri.conf.json (plugins.updater.pubkey). Remove "
          "the feed step or set the updater up.");
    // Only whether an address can be formed matters here; the address itself is dropped.
    if (!feeds::download_base(product, "0"))
      add("The update feed needs to know where files are downloaded from: set the repository of a GitHub Releases or "
          "GitLab Releases destination, or the public URL of a server or bucket destination.");
  }

  // The index comes from the scenario, while the destinations belong to the product and may have
  // become fewer since, so the range is checked before anything is read.
  void publish(size_t index) {
    if (index >= product.destinations.size())
      return add(fmt::format("Destination {} of {} is gone: remove the Publish step or add the destination.", index,
                             product.name));
    const auto& config = product.destinations[index];
    const auto kind = publish::registry::destination(config.kind);
    // The lookup result is dereferenced below, so an unknown kind has to leave here.
    if (!kind) return;
    const auto status = publish::setup_status_checked(kind->info(), config, ctx.secrets);
    if (status.ready) return;
    // Numbered as `portlark destinations` reads the number: from 0.
    add(fmt::format("{} {}", publish::not_ready_message(product.id, index, config.label, status.missing, requester),
                    destinations::remove_how(product.id, index, requester)));
  }
};

}  // namespace

// Changes nothing and gathers problems from all steps instead of stopping at the first. One Check
// goes through the steps in order because Notarize depends on the Package step before it.
// Changelog and Check steps match no branch and add nothing.
std::vector<std::string> preflight_for(Context& ctx, const model::Product& product, const Scenario& scenario,
                                       const std::optional<std::string>& version, Requester requester) {
  // The values are given by position, so they must follow the order of the fields in Check.
  Check check{ctx, product, requester, signing::signing_settings(ctx.store, product.id),
              package::formats::formats_for(product), false, std::nullopt, {}};
  for (const auto& step : scenario.steps) {
    if (const auto* b = step.as<S::Build>()) check.build(b->target);
    else if (const auto* p = step.as<S::Package>()) check.package(p->format);
    else if (step.as<S::Sign>()) check.sign();
    else if (step.as<S::Notarize>()) check.notarize();
    else if (step.as<S::CiFiles>()) check.ci_files(version);
    else if (const auto* f = step.as<S::Feed>()) check.feed(f->kind);
    else if (const auto* d = step.as<S::Publish>()) check.publish(d->destination);
  }
  // A member of a local is not moved on return by itself; without the move the list would be
  // copied.
  return std::move(check.problems);
}

// Joins all problems into one error. An empty list is the only way to success.
Status check_ready_to_ship_for(Context& ctx, const model::Product& product, const Scenario& scenario,
                               const std::optional<std::string>& version, Requester requester) {
  const auto problems = preflight_for(ctx, product, scenario, version, requester);
  if (problems.empty()) return {};
  // The window shows each problem on a line of its own; a terminal or an
  // agent reads them as a list.
  std::vector<std::string> lines;
  for (const auto& p : problems) lines.push_back(requester == Requester::app ? p : "  - " + p);
  return std::unexpected(msg(fmt::format("{} cannot start yet, and nothing was changed. It needs:\n{}", scenario.name,
                                         fmt::join(lines, "\n"))));
}

}  // namespace pl::flow::scenario
