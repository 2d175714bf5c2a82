/*
 * Starts the build of one target as a background job and shapes what that job reports. start_build
 * checks target, host, folder and environment, turns down a second live build, refreshes the
 * version, upgrades older pack commands and only then asks for the yes, so that the yes covers the
 * commands as they now stand. BuildWork carries its own copies into the job and checks the yes
 * once more before building. run_approved reaches the same path from a filed request: it compares
 * the request's hash with the present recipe, records the yes, calls start_build and ties the
 * request to the new job.
 */
#include "pl/build/start.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

#include "pl/build/artifacts.hpp"
#include "pl/build/task.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/refresh.hpp"
#include "pl/detect/stacks/npm_pack.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/model/environment.hpp"
#include "pl/model/program_name.hpp"

namespace pl::build {

namespace {

// Said from inside the job, when the check it makes on starting no longer passes.
constexpr std::string_view kChangedSinceYes =
    "The build command or a script it runs changed since you said yes. Build again to see it.";
// A target without commands (a site published as its folder) runs nothing
// and needs no yes; its build only gathers the files.
constexpr std::string_view kNothingToBuild = "Nothing to build: the project folder is published as it is.";
// Said before a job exists, when a filed request's hash is absent or differs from the present
// recipe's.
constexpr std::string_view kChangedSinceRequest =
    "The build command or a script it runs changed since the request. Build again to see it.";

// The pointer leads into product.targets, so it dies with that product or when the product is
// reassigned. Callers that reload the product must copy the target first. An unknown id gives
// nullptr.
const model::Target* find_target(const model::Product& product, std::string_view id) {
  auto it = std::ranges::find(product.targets, id, &model::Target::id);
  return it == product.targets.end() ? nullptr : &*it;
}

Error no_target(std::string_view id, const model::Product& product) {
  return not_found(fmt::format("target {} of {}", id, product.name));
}

std::string environment_names(const model::Product& product) {
  if (product.environments.empty()) return "none yet";
  std::string out;
  for (const auto& e : product.environments) {
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  return out;
}

// The view refers to env's own string, so env has to outlive it; do not pass a temporary and keep
// the result.
std::optional<std::string_view> env_view(const std::optional<std::string>& env) {
  return env ? std::optional<std::string_view>(*env) : std::nullopt;
}

json::Value env_value(const std::optional<std::string>& env) { return env ? json::Value(*env) : json::Value(); }

// The version the files are built for, so packaging can tell a build made before a new version from a current one.
json::Value version_value(const model::Product& product) {
  return product.version ? json::Value(*product.version) : json::Value();
}

// Zero minutes means no limit at all, not an instant one. Otherwise 5 minutes become 300 seconds
// and then Millis(300000), as long as that is below kLongestLimitSeconds.
std::optional<Millis> seconds_limit(uint64_t minutes) {
  if (minutes == 0) return std::nullopt;
  // Dividing the maximum first tells whether minutes * 60 would wrap; a wrapped product could turn
  // a huge limit into a tiny one.
  uint64_t seconds = minutes > std::numeric_limits<uint64_t>::max() / 60 ? std::numeric_limits<uint64_t>::max()
                                                                         : minutes * 60;
  // The cap has to come before the cast and the factor 1000, which work on a signed 64-bit number.
  seconds = std::min(seconds, kLongestLimitSeconds);
  return Millis(static_cast<int64_t>(seconds) * 1000);
}

// What the job holds for its whole life.
// What a container build made: no file, but the image its last `docker build`
// names ("the image product:latest"), or "the image" without a tag.
std::optional<std::string> image_of(const model::Target& target) {
  if (target.stack != model::Stack::docker) return std::nullopt;
  // Goes backwards, so the last docker command decides and earlier ones are not looked at. With
  // the arguments build, -t, shop:1 and a dot, the match is at index 1 and the answer is "the
  // image shop:1".
  for (auto cmd = target.build.rbegin(); cmd != target.build.rend(); ++cmd) {
    if (model::program_name(cmd->program) != "docker") continue;
    const auto& a = cmd->args;
    // Written as i + 1 < size so that a trailing -t without a value is passed over and an empty
    // list does not wrap, as size() - 1 would.
    for (size_t i = 0; i + 1 < a.size(); ++i)
      if (a[i] == "-t" || a[i] == "--tag") return fmt::format("the image {}", a[i + 1]);
    // Reached only when no separate -t or --tag had a value, so those win over this form wherever
    // they stand. The 6 is the length of "--tag=".
    for (const auto& arg : a)
      if (arg.starts_with("--tag=")) return fmt::format("the image {}", arg.substr(6));
    return std::string("the image");
  }
  return std::string("the image");
}

// Product, target, env and notes are owned copies, because start_build's locals are gone once it
// returns. ctx is a bare pointer, so the Context must outlive the job.
struct BuildWork {
  Context* ctx;
  model::Product product;
  model::Target target;
  std::optional<std::string> env;
  // Gathered by start_build before there was a job log to write to; the job writes them out first
  // thing.
  std::vector<std::string> notes;

  // A failed build comes back as an error that carries the diagnostics and a task text for an
  // agent. When build_target_with itself returns an error, PL_TRY passes that on without this
  // data.
  Result<jobs::JobOutput> operator()(const jobs::JobCtx& job) const {
    job.info(fmt::format("Building {} for {}", target.name, model::label(target.platform)));
    for (const auto& note : notes) job.info(note);
    // start_build has already asked, but the job runs later, and what the yes was given for may
    // have changed in between.
    if (!recipe::is_allowed(*ctx, product, target, env_view(env))) return std::unexpected(msg(std::string(kChangedSinceYes)));
    // Read when the job runs, so the limits in force then apply, not those at the time of the
    // request.
    const BuildLimits limits = limits_of(settings::build_limits(ctx->store));
    const BuildOutcome outcome = PL_TRY(build_target_with(*ctx, product, target.id, env, job, limits));
    json::Value diagnostics = json::to_value(outcome.diagnostics);
    if (outcome.ok) {
      jobs::JobOutput out;
      // A target without commands gets the fixed sentence. The image is named only when a docker
      // target left no artifacts; one that also produced files is described by its files.
      out.summary = target.build.empty() ? std::string(kNothingToBuild)
                    : outcome.artifacts.empty() && image_of(target)
                        ? built_summary(*image_of(target), outcome.millis)
                        : built_summary(built_what(product.root, outcome.artifacts), outcome.millis);
      out.artifacts = outcome.artifacts;
      // "target_id" is the key by which start_build and move_earlier_tarballs match a job record
      // to its target; renaming it would break both.
      out.data = json::Value::object({{"diagnostics", std::move(diagnostics)},
                                      {"millis", outcome.millis},
                                      {"target", target.id},
                                      {"target_id", target.id},
                                      {"env", env_value(env)},
                                      {"version", version_value(product)}});
      return out;
    }
    const auto log = ctx->jobs->log(job.id(), kTaskLogLines);
    std::string task = agent_task(product, target, outcome.diagnostics, log);
    // Only an error can give the reason. If the diagnostics hold nothing but warnings, or are
    // empty, the message reads "Build failed: see the log".
    auto first_error = std::ranges::find(outcome.diagnostics, Severity::error, &Diagnostic::severity);
    const std::string reason = first_error != outcome.diagnostics.end() ? first_error->title : "see the log";
    return std::unexpected(with_data(fmt::format("Build failed: {}", reason),
                                     json::Value::object({{"diagnostics", std::move(diagnostics)},
                                                          {"task", std::move(task)},
                                                          {"millis", outcome.millis},
                                                          {"target", target.id},
                                                          {"target_id", target.id},
                                                          {"env", env_value(env)}})));
  }
};

// The tarballs earlier builds of the target made in the package's folder,
// still as they made them, moved into the folder the package is packed into
// now, so none of them is packed again; their names. A tarball the person
// made, or one that changed since, stays where it is.
std::vector<std::string> move_earlier_tarballs(const Context& ctx, const model::Product& product,
                                               const model::Target& target) {
  namespace npm = detect::stacks::npm;
  std::vector<std::string> moved;
  // The new tarball folder is known from the command itself: the first one with
  // --pack-destination. Without such a command nothing is moved.
  auto pack = std::ranges::find_if(target.build, [](const model::CommandSpec& c) {
    return std::ranges::find(c.args, "--pack-destination") != c.args.end();
  });
  if (pack == target.build.end()) return moved;
  // Both this folder and each artifact's path are normalised, since the comparison of parent
  // folders below goes by the path's text, where "pkg/./a.tgz" and "pkg/a.tgz" would differ.
  const fs::path folder = pack->workdir(product.root).lexically_normal();
  if (!npm::make_pack_folder(*pack, folder)) return moved;
  // The largest possible count asks for the whole history, so tarballs of old builds are
  // considered too.
  for (const auto& record : ctx.jobs->list(product.id, std::numeric_limits<size_t>::max())) {
    const json::Value* id = record.data.find("target_id");
    if (record.kind != jobs::JobKind::build || record.state != jobs::JobState::succeeded || !id ||
        id->as_string() == nullptr || *id->as_string() != target.id)
      continue;
    for (const model::Artifact& a : record.artifacts) {
      const fs::path from = a.path.lexically_normal();
      // A record without a sha256 cannot prove that the file is still the one the build made, so
      // that file is left alone.
      if (from.parent_path() != folder || from.extension() != ".tgz" || !a.sha256) continue;
      const fs::path to = folder / npm::kPackFolder / from.filename();
      std::error_code ec;
      // symlink_status does not follow links: a link in the tarball's place is not a regular file
      // and is skipped, and even a dangling link at the destination blocks the move, as rename
      // would replace it. A tarball listed in two records is moved once, for the second time it is
      // no longer at its old place.
      if (!fs::is_regular_file(fs::symlink_status(from, ec)) || fs::exists(fs::symlink_status(to, ec))) continue;
      if (auto digest = detect::artifact::sha256_file(from); !digest || *digest != *a.sha256) continue;
      // A failed rename is not an error for the build: the tarball stays and is not among the
      // names returned.
      fs::rename(from, to, ec);
      if (!ec) moved.push_back(from.filename().string());
    }
  }
  return moved;
}

}  // namespace

Result<std::vector<std::string>> upgrade_targets(const Context& ctx, std::string_view product_id) {
  std::vector<std::string> notes;
  model::Product product = PL_TRY(ctx.store.product(product_id));
  std::vector<std::string> changed;
  // t is a copy on purpose: upgrade_pack changes what it is given, and this pass only finds out
  // which ids need it. If none does, the store is not written.
  for (model::Target t : product.targets)
    if (detect::stacks::npm::upgrade_pack(t)) changed.push_back(t.id);
  if (changed.empty()) return notes;
  // A package target saved by an earlier Portlark packs into its own folder,
  // and so packs the tarballs it made before: it takes the current form (a
  // changed command, so its yes is asked again).
  product = PL_TRY(ctx.store.update_product(product_id, [&](model::Product& p) -> Result<model::Product> {
    // The upgrade is made again on the product the store hands in, rather than by writing back the
    // copy read above, and is confined to the ids found there.
    for (model::Target& t : p.targets)
      if (std::ranges::find(changed, t.id) != changed.end()) (void)detect::stacks::npm::upgrade_pack(t);
    return p;
  }));
  notes.push_back(fmt::format(
      "npm pack now writes the tarball into {}, which npm leaves out of every package, so no earlier tarball goes "
      "into the next one.",
      detect::stacks::npm::kPackFolder));
  // Runs after the update and on the product it returned, because move_earlier_tarballs looks for
  // the new folder in the upgraded command.
  for (const model::Target& t : product.targets) {
    if (std::ranges::find(changed, t.id) == changed.end()) continue;
    if (const auto moved = move_earlier_tarballs(ctx, product, t); !moved.empty())
      notes.push_back(fmt::format("Moved the tarballs earlier builds made there into {}: {}.",
                                  detect::stacks::npm::kPackFolder, fmt::join(moved, ", ")));
  }
  return notes;
}

// The two values are set by position and have the same type, so swapping idle and max would
// compile without a word.
BuildLimits limits_of(const settings::BuildLimits& minutes) {
  return BuildLimits{seconds_limit(minutes.build_idle_minutes), seconds_limit(minutes.build_max_minutes)};
}

std::string built_summary(std::string_view what, uint64_t millis) {
  // Tenths rounded half up, in whole numbers so no binary fraction shows.
  const uint64_t tenths = millis / 100 + (millis % 100 >= 50 ? 1 : 0);
  // Rounding comes before the split, so it carries into the seconds: 1249 ms give 12 tenths and
  // "1.2 s", 1250 ms give "1.3 s", and 9950 ms give 100 tenths and "10.0 s".
  return fmt::format("Built {} in {}.{} s", what, tenths / 10, tenths % 10);
}

// Avoids naming the product twice. For the product Shop, the labels "Shop" and "Shop (Web)" are
// used as they are, while "Web" becomes "Build Shop (Web)". "Shops (Web)" does not count as
// already named, because " (" must follow the product's name directly.
std::string build_title(std::string_view product_name, std::string_view label) {
  if (label == product_name) return fmt::format("Build {}", label);
  if (label.size() > product_name.size() + 2 && label.starts_with(product_name) &&
      label.substr(product_name.size()).starts_with(" (") && label.ends_with(')'))
    return fmt::format("Build {}", label);
  return fmt::format("Build {} ({})", product_name, label);
}

// Gives one label per target in the order of targets, which start_build relies on when it indexes
// the result by the target's position. With two targets named Web, the first stays "Web" and the
// second, built in apps/site/, becomes "Web (site)".
std::vector<std::string> unique_target_names(std::span<const model::Target> targets) {
  std::vector<std::string> labels;
  auto taken = [&](const std::string& label) { return std::ranges::find(labels, label) != labels.end(); };
  for (size_t i = 0; i < targets.size(); ++i) {
    const model::Target& t = targets[i];
    const bool earlier_name =
        std::any_of(targets.begin(), targets.begin() + static_cast<ptrdiff_t>(i),
                    [&](const model::Target& e) { return e.name == t.name; });
    // A plain name can also clash with a label made up for an earlier target: a third target
    // really named "Web (site)" has to be told apart as well.
    if (!earlier_name && !taken(t.name)) {
      labels.push_back(t.name);
      continue;
    }
    std::vector<std::string> candidates;
    // Only the first command with a folder left after trimming slashes counts, and of it only the
    // last part. The target's id follows as the second choice.
    for (const auto& cmd : t.build) {
      std::string_view folder = cmd.cwd;
      while (folder.starts_with('/')) folder.remove_prefix(1);
      while (folder.ends_with('/')) folder.remove_suffix(1);
      if (folder.empty()) continue;
      auto slash = folder.rfind('/');
      candidates.emplace_back(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
      break;
    }
    candidates.push_back(t.id);
    std::optional<std::string> chosen;
    for (const auto& c : candidates) {
      std::string label = fmt::format("{} ({})", t.name, c);
      if (!taken(label)) {
        chosen = std::move(label);
        break;
      }
    }
    // Ends for certain, since each n gives a new label and labels is finite; chosen is therefore
    // set when it is dereferenced below. The first try looks like "Web (web 2)".
    for (uint64_t n = 2; !chosen; ++n) {
      std::string label = fmt::format("{} ({} {})", t.name, t.id, n);
      if (!taken(label)) chosen = std::move(label);
    }
    labels.push_back(std::move(*chosen));
  }
  return labels;
}

// Each check that can turn the build down comes before the spawn, and those that need no yes come
// before the question, so nobody is asked about a build that would be refused anyway.
Result<jobs::JobRecord> start_build(Context& ctx, std::string_view product_id, std::string_view target_id,
                                    const std::optional<std::string>& env) {
  const model::Product first = PL_TRY(ctx.store.product(product_id));
  const model::Target* found = find_target(first, target_id);
  if (found == nullptr) return std::unexpected(no_target(target_id, first));
  // Copied because found points into first, and because the copy is replaced below whenever the
  // product is read again.
  model::Target target = *found;
  if (auto off = off_for_this_host(target)) return std::unexpected(msg(std::move(*off)));
  // A build of a folder that is gone cannot run: no request is filed for it,
  // so nobody is asked for a yes that could only fail.
  if (auto gone = first.folder_not_found(model::folder_hint(first, front_end()))) return std::unexpected(msg(std::move(*gone)));
  if (env && model::find_environment(first, *env) == nullptr)
    return std::unexpected(not_found(
        fmt::format("environment {} of {}. Environments: {}", *env, first.name, environment_names(first))));

  for (const auto& record : ctx.jobs->list(first.id, std::numeric_limits<size_t>::max())) {
    if (record.kind != jobs::JobKind::build) continue;
    const json::Value* id = record.data.find("target_id");
    const std::string* text = id != nullptr ? id->as_string() : nullptr;
    // Liveness is asked of the jobs object rather than read from the record's state. The error
    // names the running job's id.
    if (text != nullptr && *text == target_id && ctx.jobs->is_live(record))
      return std::unexpected(msg(fmt::format("already building: {}", record.id)));
  }

  const detect::refresh::VersionCheck check = PL_TRY(detect::refresh::refresh_version(ctx.store, first.id));
  // refresh_version works on the store, so first may be out of date from here on; product and
  // target are both taken anew. If the target's id is no longer there, the earlier copy is kept.
  model::Product product = PL_TRY(ctx.store.product(first.id));
  if (const model::Target* again = find_target(product, target_id)) target = *again;
  std::vector<std::string> notes;
  if (auto note = check.note()) notes.push_back(std::move(*note));
  const std::vector<std::string> upgraded = PL_TRY(upgrade_targets(ctx, product.id));
  if (!upgraded.empty()) {
    notes.insert(notes.end(), upgraded.begin(), upgraded.end());
    // The upgrade changed a saved command. Without this second read the yes would be asked for the
    // old command, and the old command would run.
    product = PL_TRY(ctx.store.product(first.id));
    if (const model::Target* again = find_target(product, target_id)) target = *again;
  }

  const auto who = ctx.jobs->actor().get() ? approvals::Requester::mcp : approvals::Requester::app;
  PL_TRY(recipe::ensure_allowed(ctx, product, target, env_view(env), who));

  std::string label = target.name;
  // Labels depend on the other targets, so they are worked out for the whole list and picked by
  // position. A target no longer in the list keeps its plain name.
  auto at = std::ranges::find(product.targets, target.id, &model::Target::id);
  if (at != product.targets.end())
    label = unique_target_names(product.targets)[static_cast<size_t>(at - product.targets.begin())];
  std::string title = build_title(product.name, label);

  // The version goes in from the start, so a failed or running build says what it was for too.
  json::Value data =
      json::Value::object({{"target_id", target.id}, {"env", env_value(env)}, {"version", version_value(product)}});
  // Title, data and this id are made before the next line moves product and target away.
  std::string id = product.id;
  BuildWork work{&ctx, std::move(product), std::move(target), env, std::move(notes)};
  return ctx.jobs->spawn_with(std::move(id), jobs::JobKind::build, std::move(title), true, std::move(data),
                              [work = std::move(work)](jobs::JobCtx job) { return work(job); });
}

Result<jobs::JobRecord> run_approved(Context& ctx, std::string_view request_id) {
  const approvals::Approval request = PL_TRY(ctx.approvals.get(request_id));
  if (request.action != "build" || request.state != approvals::ApprovalState::approved)
    return std::unexpected(msg(approvals::not_approved(request, "only an approved build request can run")));
  const model::Product product = PL_TRY(ctx.store.product(request.product_id));
  const json::Value* id_value = request.payload.find("target_id");
  const std::string* id_text = id_value != nullptr ? id_value->as_string() : nullptr;
  const std::string target_id = id_text != nullptr ? *id_text : std::string();
  const json::Value* env_field = request.payload.find("env");
  const std::string* env_text = env_field != nullptr ? env_field->as_string() : nullptr;
  const std::optional<std::string> env = env_text != nullptr ? std::optional(*env_text) : std::nullopt;

  const model::Target* target = find_target(product, target_id);
  if (target == nullptr) return std::unexpected(no_target(target_id, product));
  const recipe::Recipe current = recipe::recipe(product, *target, env_view(env));
  const json::Value* hash_value = request.payload.find("hash");
  const std::string* hash = hash_value != nullptr ? hash_value->as_string() : nullptr;
  if (hash == nullptr || *hash != current.hash) return std::unexpected(msg(std::string(kChangedSinceRequest)));
  // Recorded before start_build, whose ensure_allowed looks for this yes. Should the refresh or
  // upgrade in there change the recipe, it is the changed one that ensure_allowed judges.
  PL_TRY(recipe::allow_hash(ctx, product.id, *hash));
  jobs::JobRecord record = PL_TRY(start_build(ctx, product.id, target_id, env));
  // Comes last because it needs the job's id; if start_build fails, the request is not marked as
  // started.
  PL_TRY(ctx.approvals.start(request.id, record.id));
  return record;
}

}  // namespace pl::build
