#include "pl/flow/ci/collect.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/refresh.hpp"
#include "pl/flow/ci/files.hpp"
#include "pl/flow/ci/recognise.hpp"
#include "pl/flow/ci/status.hpp"
#include "pl/flow/ci/workflow.hpp"
#include "pl/flow/github_remote.hpp"
#include "pl/flow/products.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/checksum.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/start/run.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/model/host.hpp"
#include "pl/store/private.hpp"

namespace pl::flow::ci {

namespace {

constexpr std::chrono::seconds kGitLimit{10};
constexpr std::chrono::seconds kRemoteLimit{5};
constexpr std::chrono::seconds kListLimit{15};
constexpr std::chrono::seconds kDownloadLimit{1800};

// Owns the download folder; it goes with everything in it whatever the end.
class TempDir {
 public:
  explicit TempDir(fs::path path) : path_(std::move(path)) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::optional<std::string> captured(const model::Product& product, std::vector<std::string> args,
                                    std::chrono::milliseconds limit) {
  auto out = runner::capture(git(std::move(args)), product.root, limit);
  if (!out) return std::nullopt;
  return std::string(text::trim_unicode(*out));
}

// The first changed version file of `git status --porcelain`, unquoted.
std::optional<std::string> uncommitted(const model::Product& product, const std::vector<detect::VersionFile>& files) {
  std::vector<std::string> args = {"status", "--porcelain", "--ignore-submodules=dirty", "--"};
  for (const auto& f : files) args.push_back(f.path);
  auto out = runner::capture(git(std::move(args)), product.root, kGitLimit);
  if (!out) return std::nullopt;
  std::string_view rest = *out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (text::trim_unicode(line).empty()) continue;
    if (line.size() >= 3) line.remove_prefix(3);
    line = text::trim_unicode(line);
    while (line.starts_with('"')) line.remove_prefix(1);
    while (line.ends_with('"')) line.remove_suffix(1);
    return std::string(line);
  }
  return std::nullopt;
}

Result<RunInfo> choose_run(const model::Product& product, const std::vector<RunInfo>& runs,
                           std::optional<uint64_t> run_id, const std::string& commit, const std::string& repo) {
  const std::string_view shrt = short_id(commit);
  if (!run_id) {
    for (const RunInfo& r : runs)
      if (r.head_sha.empty() || r.head_sha == commit) return r;
    auto on = captured(product, {"branch", "-r", "--contains", "HEAD"}, kGitLimit);
    std::string sentence = on && !on->empty()
                               ? fmt::format("No CI run for {} yet. Push this commit and GitHub builds it.", shrt)
                               : std::string("This commit is not on GitHub yet: push it first.");
    return std::unexpected(fail(state_word::none, std::move(sentence), json::Value::object({{"commit", commit}})));
  }
  auto found = std::ranges::find(runs, *run_id, &RunInfo::database_id);
  if (found == runs.end()) return std::unexpected(msg(fmt::format("CI run {} was not found in {}.", *run_id, repo)));
  if (found->head_sha != commit)
    return std::unexpected(msg(fmt::format("CI run {} built {}, not {}, which this folder is on. Push this commit and "
                                           "use its run.",
                                           *run_id, short_id(found->head_sha), shrt)));
  return *found;
}

}  // namespace

Error fail(std::string_view state, std::string sentence, const json::Value& data) {
  json::Object o;
  o.set(std::string(data_key::step), json::Value(std::string(kStep)));
  o.set(std::string(data_key::state), json::Value(std::string(state)));
  if (const json::Object* given = data.as_object())
    for (const auto& [key, value] : *given) o.set(key, value);
  return with_data(std::move(sentence), json::Value(std::move(o)));
}

std::optional<std::pair<std::string, std::string>> judge(const RunInfo& run, std::string_view commit) {
  if (run.status != "completed")
    return std::pair{std::string(state_word::building),
                     fmt::format("CI is still building {} ({}). Run this again when it ends.", short_id(commit), run.url)};
  if (run.conclusion != "success")
    return std::pair{std::string(state_word::failed),
                     fmt::format("The CI run for {} failed: {}. gh run view {} --log-failed shows why.",
                                 short_id(commit), run.url, run.database_id)};
  return std::nullopt;
}

std::string_view short_id(std::string_view commit) { return commit.substr(0, 7); }

model::CommandSpec git(std::vector<std::string> args) { return model::CommandSpec::git(std::move(args)); }

Result<runner::RunOutcome> run_with(const model::CommandSpec& command, const fs::path& folder,
                                    std::chrono::milliseconds limit, const jobs::JobCtx& job) {
  runner::RunOptions opts;
  opts.timeout = limit;
  opts.cancel = job.token();
  return runner::run(command, folder, std::move(opts), job.sink());
}

std::vector<fs::path> local_package_files(const Context& ctx, std::string_view product_id) {
  for (const jobs::JobRecord& r : ctx.jobs->list(product_id, kJobsLooked)) {
    if ((r.kind != jobs::JobKind::package && r.kind != jobs::JobKind::notarize) ||
        r.state != jobs::JobState::succeeded || r.artifacts.empty())
      continue;
    std::vector<fs::path> paths;
    for (const auto& a : r.artifacts) paths.push_back(a.path);
    return paths;
  }
  return {};
}

Result<jobs::JobOutput> collect(Context& ctx, const model::Product& given, std::optional<uint64_t> run_id,
                                const std::string& gh, const jobs::JobCtx& job) {
  PL_TRY(products::ensure_folder(given, false));
  const std::string commit = PL_TRY([&]() -> Result<std::string> {
    auto head = captured(given, {"rev-parse", "HEAD"}, kGitLimit);
    if (!head) return std::unexpected(msg("This folder has no commits yet, so CI has built nothing for it."));
    return *head;
  }());
  const std::string_view shrt = short_id(commit);
  const detect::refresh::VersionCheck refreshed = PL_TRY(detect::refresh::refresh_version(ctx.store, given.id));
  const model::Product& product = refreshed.product;
  if (!product.version)
    return std::unexpected(
        msg(fmt::format("{} has no version yet, so CI files cannot be matched to one.", product.name)));
  const std::string version = *product.version;
  if (!refreshed.files.empty())
    if (auto changed = uncommitted(product, refreshed.files))
      return std::unexpected(msg(fmt::format(
          "The version in {} is not committed, so CI has not built {}. Commit and push it first.", *changed, version)));

  auto remote = destinations::github_remote(captured(product, {"remote", "get-url", "origin"}, kRemoteLimit).value_or(""));
  if (!remote)
    return std::unexpected(
        msg("Files from other systems come from GitHub Actions; this project has no GitHub remote."));
  const std::string repo = fmt::format("{}/{}", remote->owner, remote->repo);
  if (!publish::github::login_with(std::nullopt, gh)) return std::unexpected(msg("gh is not signed in: gh auth login."));

  const bool has_workflow = fsx::is_file(product.root / ci_workflow::workflow_path);
  std::vector<std::string> args = {"run", "list", "-R", repo};
  if (!run_id) {
    args.insert(args.end(), {"--commit", commit});
    if (has_workflow)
      args.insert(args.end(), {"--workflow", fs::path(ci_workflow::workflow_path).filename().string()});
  }
  args.insert(args.end(), {"--json", std::string(kFields), "--limit", run_id ? "100" : "20"});
  auto listed = runner::capture(model::CommandSpec(gh, std::move(args)), product.root, kListLimit);
  if (!listed) return std::unexpected(msg(fmt::format("gh could not list the CI runs: {}", listed.error().display())));
  auto runs = read_runs(*listed);
  if (!runs) return std::unexpected(msg("gh answered with something Portlark cannot read."));
  const RunInfo run = PL_TRY(choose_run(product, *runs, run_id, commit, repo));

  json::Object data;
  data.set("commit", json::Value(commit));
  data.set("run_id", json::Value(run.database_id));
  data.set("run_url", json::Value(run.url));
  if (auto refused = judge(run, commit))
    return std::unexpected(fail(refused->first, std::move(refused->second), json::Value(data)));
  job.info(fmt::format("CI run {} for {} succeeded", run.database_id, shrt));

  const fs::path folder = ctx.root() / "tmp" / "ci" / job.id();
  PL_TRY(store::create_private_dirs(folder));
  const TempDir download(folder);
  const runner::RunOutcome got = PL_TRY(run_with(
      model::CommandSpec(gh, {"run", "download", std::to_string(run.database_id), "-R", repo, "--dir", folder.string()}),
      product.root, kDownloadLimit, job));
  if (got.cancelled) return std::unexpected(msg("Stopped."));
  if (!got.ok())
    return std::unexpected(fail(state_word::none,
                                fmt::format("The CI run for {} has no files to download (they expire after 14 days). "
                                            "Run the workflow again: {}",
                                            shrt, run.url),
                                json::Value(data)));

  const fs::path out_dir = package::formats::default_out_dir(product);
  PL_TRY(package::start::make_out_dir(product.root, out_dir));
  const std::vector<fs::path> local = local_package_files(ctx, product.id);

  std::vector<std::string> notes, mac_files;
  std::vector<CiFile> files;
  std::vector<model::Artifact> artifacts;
  for (const auto& [artifact, path] : walk(folder)) {
    const std::string name = path.has_filename() ? text::from_utf8_lossy(path.filename().native()) : std::string();
    const Recognition seen = recognise(artifact, name, product);
    if (seen.get_if<Recognition::Signature>() || seen.get_if<Recognition::Skip>()) continue;
    const Recognition::File* file = seen.get_if<Recognition::File>();
    if (file == nullptr) {
      notes.push_back(fmt::format(
          "Left out {}: cannot tell which system it is for. Name its artifact portlark-<target>-<os>-<arch>.", name));
      continue;
    }
    if (file->os == Os::mac_o_s) {
      mac_files.push_back(name);
      continue;
    }
    if (auto found = version_in_name(name); found && core_version(*found) != core_version(version)) {
      notes.push_back(fmt::format("Left out {}: it is version {}, this is {}.", name, *found, version));
      continue;
    }
    const std::string new_name = file->platform == model::Platform::cli ? with_version(name, version)
                                 : file->kind == "updater"             ? with_arch(name, file->arch)
                                                                       : name;
    const fs::path destination = out_dir / new_name;
    if (std::ranges::find(local, destination) != local.end()) {
      notes.push_back(fmt::format("Kept {} made on {}.", new_name, model::this_computer()));
      continue;
    }
    PL_TRY(move_file(path, destination));
    bool sig = false;
    if (fs::path signature = fs::path(path.native() + ".sig"); fsx::is_file(signature)) {
      PL_TRY(move_file(signature, fs::path(destination.native() + ".sig")));
      sig = true;
    }
    std::optional<std::string> digest;
    if (auto sum = package::checksum::sha256_file(destination)) digest = std::move(*sum);
    std::error_code ec;
    const uintmax_t size = fs::file_size(destination, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    artifacts.push_back(model::Artifact{destination, file->kind, file->platform, size, digest});
    files.push_back(CiFile{destination, file->os, file->arch, file->target_id, sig});
  }
  if (!mac_files.empty())
    notes.push_back(model::said_on(fmt::format("Left out {}: Mac files are built, signed and notarized on this Mac; "
                                               "for Intel Macs turn on the universal target.",
                                               fmt::join(mac_files, ", "))));
  if (files.empty()) {
    data.set("notes", json::to_value(notes));
    return std::unexpected(fail(
        state_word::none, fmt::format("The CI run for {} made no files Portlark recognises: {}", shrt, run.url),
        json::Value(data)));
  }

  for (std::string& note : signature_gaps(ctx, product, files)) notes.push_back(std::move(note));
  const std::vector<CiMissing> missing = missing_legs(product, files);
  std::vector<std::string> labels;
  for (const CiFile& f : files) {
    std::string label = group_label(*f.os, f.arch);
    if (std::ranges::find(labels, label) == labels.end()) labels.push_back(std::move(label));
  }
  std::string message = fmt::format("{} file{} from CI run {} ({}): {}.", files.size(), files.size() == 1 ? "" : "s",
                                    run.database_id, shrt, fmt::join(labels, ", "));
  if (!missing.empty()) {
    std::vector<std::string> gone;
    for (const auto& m : missing) gone.push_back(m.label);
    message += fmt::format(" Missing: {}.", fmt::join(gone, ", "));
  }
  json::Object done;
  done.set("step", json::Value(std::string(kStep)));
  done.set("state", json::Value(std::string(state_word::collected)));
  done.set("version", json::Value(version));
  for (auto& [key, value] : data) done.set(key, value);
  done.set("files", json::to_value(files));
  done.set("missing", json::to_value(missing));
  done.set("notes", json::to_value(notes));
  return jobs::JobOutput{std::move(message), std::move(artifacts), json::Value(std::move(done))};
}

Result<jobs::JobRecord> start_ci_files_with(Context& ctx, std::string_view product_id, std::optional<uint64_t> run_id,
                                            std::string gh) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  std::string title = fmt::format("Files from CI for {} {}", product.name, product.version.value_or(""));
  title = std::string(text::trim_unicode_end(title));
  Context* c = &ctx;
  return ctx.jobs->spawn_with(product.id, jobs::JobKind::other, std::move(title), false,
                              json::Value::object({{std::string(data_key::step), std::string(kStep)}}),
                              [c, product, run_id, gh = std::move(gh)](jobs::JobCtx job) {
                                return collect(*c, product, run_id, gh, job);
                              });
}

Result<jobs::JobRecord> start_ci_files(Context& ctx, std::string_view product_id, std::optional<uint64_t> run_id) {
  return start_ci_files_with(ctx, product_id, run_id, publish::github::gh_program());
}

}  // namespace pl::flow::ci
