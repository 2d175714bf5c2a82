// The sample product's copy, repository and add, and a product's latest built
// files with the version they belong to.
#include "pl/flow/sample.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "pl/base/fsx.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/detect/source.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/value.hpp"
#include "pl/library/context.hpp"
#include "pl/library/recipe.hpp"
#include "pl/publish/site_files.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/private.hpp"
#include "pl/store/store.hpp"

namespace pl::flow::sample {

namespace {

using jobs::JobKind;
using jobs::JobRecord;

Error copy_failed(const Error& e) { return msg(fmt::format("Could not copy the sample: {}", e.display())); }

bool never_copied(const fs::path& name) {
  return std::ranges::find(kNeverCopied, std::string_view(name.native())) != kNeverCopied.end();
}

// One regular file over whatever file is at `to`. A link there is replaced,
// never written through, so a refresh cannot write outside the copy.
Status copy_one_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(to, ec))) {
    fs::remove(to, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  return ok();
}

// The newest succeeded job of one of `kinds` that made files; records come newest first.
const JobRecord* newest_with_files(const std::vector<JobRecord>& records, std::initializer_list<JobKind> kinds) {
  for (const auto& r : records)
    if (std::ranges::find(kinds, r.kind) != kinds.end() && r.state == jobs::JobState::succeeded && !r.artifacts.empty())
      return &r;
  return nullptr;
}

constexpr std::initializer_list<JobKind> kPackageKinds = {JobKind::package, JobKind::notarize};
constexpr std::initializer_list<JobKind> kBuildKinds = {JobKind::build};

std::vector<JobRecord> product_jobs(const Context& ctx, std::string_view product_id) {
  return ctx.jobs->list(product_id, kJobsLookedAt);
}

std::vector<model::Artifact> files_of(const std::vector<JobRecord>& records) {
  if (const JobRecord* r = newest_with_files(records, kPackageKinds)) return r->artifacts;
  if (const JobRecord* r = newest_with_files(records, kBuildKinds)) return r->artifacts;
  return {};
}

std::optional<ArtifactsVersion> version_of(const Context& ctx, const std::vector<JobRecord>& records,
                                           const model::Product& product, const CiFiles& ci) {
  VersionSource source = VersionSource::package;
  const JobRecord* found = newest_with_files(records, kPackageKinds);
  if (!found) {
    source = VersionSource::build;
    found = newest_with_files(records, kBuildKinds);
  }
  if (found) {
    const json::Value* v = found->data.find("version");
    if (const std::string* text = v ? v->as_string() : nullptr) return ArtifactsVersion{*text, source};
    if (product.version) return ArtifactsVersion{*product.version, source};
    return std::nullopt;
  }
  if (auto version = ci.version(ctx, product)) return ArtifactsVersion{std::move(*version), VersionSource::package};
  return std::nullopt;
}

}  // namespace

fs::path samples_dir(const fs::path& store_root) { return store_root / "samples"; }

fs::path copy_path(const fs::path& store_root, std::string_view name) { return samples_dir(store_root) / name; }

Result<jobs::JobRecord> add_sample(Context& ctx, const fs::path& from) {
  fs::path copy = PL_TRY(copy_sample(from, ctx.root(), kSampleName));
  make_git_repo(copy);
  return detect::import::import_product(ctx, detect::source::ImportInput{detect::source::ImportInput::Local{copy}});
}

Result<fs::path> copy_sample(const fs::path& from, const fs::path& store_root, std::string_view name) {
  if (!fsx::is_dir(from))
    return std::unexpected(msg(fmt::format("The sample is missing from this copy of Portlark ({}).", from.string())));
  const fs::path samples = samples_dir(store_root);
  const fs::path copy = samples / name;
  if (fsx::is_dir(copy)) {
    if (auto s = copy_dir(from, copy, true); !s) return std::unexpected(copy_failed(s.error()));
    return copy;
  }
  if (auto made = store::create_private_dirs(samples); !made) return std::unexpected(copy_failed(made.error()));
  std::error_code ec;
  // Named after this process, so a copy another process is making is left alone.
  const fs::path partial = samples / fmt::format(".{}.partial-{}", name, ::getpid());
  if (fs::exists(fs::symlink_status(partial, ec))) {
    fs::remove_all(partial, ec);
    if (ec) return std::unexpected(copy_failed(io_error(ec.value())));
  }
  Status done = copy_dir(from, partial, false);
  if (done) {
    fs::rename(partial, copy, ec);
    if (ec) done = std::unexpected(io_error(ec.value()));
  }
  if (!done) {
    fs::remove_all(partial, ec);
    return std::unexpected(copy_failed(done.error()));
  }
  return copy;
}

Status copy_dir(const fs::path& from, const fs::path& to, bool keep_existing) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  fs::directory_iterator it(from, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const fs::path name = entry.filename();
    if (never_copied(name)) continue;
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    const fs::path target = to / name;
    if (fs::is_regular_file(st)) {
      if (keep_existing) {
        const bool there = fs::exists(target, ec);
        if (ec) break;
        if (there) continue;
      }
      PL_TRY(copy_one_file(entry, target));
    } else if (fs::is_directory(st)) {
      PL_TRY(copy_dir(entry, target, keep_existing));
    }
  }
  if (ec) return std::unexpected(io_error(ec.value()));
  return ok();
}

model::CommandSpec git(std::vector<std::string> args) {
  std::vector<std::string> all{"-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  model::CommandSpec cmd = model::CommandSpec::git(std::move(all));
  cmd.env["GIT_AUTHOR_NAME"] = kGitName;
  cmd.env["GIT_COMMITTER_NAME"] = kGitName;
  cmd.env["GIT_AUTHOR_EMAIL"] = kGitEmail;
  cmd.env["GIT_COMMITTER_EMAIL"] = kGitEmail;
  return cmd;
}

void make_git_repo(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder / ".git", ec))) return;
  const std::vector<std::vector<std::string>> steps{
      {"init", "-q"}, {"add", "-A"}, {"commit", "-q", "--no-verify", "-m", std::string(kFirstCommit)}};
  for (const auto& args : steps) {
    if (!runner::capture(git(args), folder, kGitLimit)) {
      // The sample is then added without a repository; nobody is told.
      fs::remove_all(folder / ".git", ec);
      return;
    }
  }
}

bool is_sample(const store::Store& store, const model::Product& product) {
  return fsx::same_components(fsx::canonical_or_self(product.root),
                              fsx::canonical_or_self(copy_path(store.root(), kSampleName)));
}

Status allow_shipped_builds(const Context& ctx, std::string_view product_id, const fs::path& shipped) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  if (!is_sample(ctx.store, product)) return ok();
  const detect::Detection found = detect::detect(shipped);
  model::Product as_shipped = product;
  as_shipped.root = shipped;
  for (const model::Target& target : product.targets) {
    // The folder is part of the recipe's hash, so the copy's recipe is
    // compared with the shipped one's without it: the same commands and the
    // same script lines make the same hash at the copy's place.
    const recipe::Recipe mine = recipe::recipe(product, target, std::nullopt);
    const bool as_it_ships = std::ranges::any_of(found.targets, [&](const model::Target& t) {
      return t.build == target.build && recipe::recipe(as_shipped, t, std::nullopt).scripts == mine.scripts;
    });
    if (as_it_ships) PL_TRY(recipe::allow_hash(ctx, product.id, mine.hash));
  }
  return ok();
}

std::vector<model::Artifact> newest_artifacts(const jobs::JobManager& jobs, std::string_view product_id,
                                              std::initializer_list<jobs::JobKind> kinds) {
  const auto records = jobs.list(product_id, kJobsLookedAt);
  if (const JobRecord* r = newest_with_files(records, kinds)) return r->artifacts;
  return {};
}

std::vector<model::Artifact> latest_artifacts(const Context& ctx, std::string_view product_id, const CiFiles& ci) {
  auto product = ctx.store.product(product_id);
  if (product) return latest_artifacts(ctx, *product, ci);
  std::vector<model::Artifact> files = files_of(product_jobs(ctx, product_id));
  publish::site_files::size_as_sent(files);
  return files;
}

std::vector<model::Artifact> latest_artifacts(const Context& ctx, const model::Product& product, const CiFiles& ci) {
  const auto records = product_jobs(ctx, product.id);
  std::vector<model::Artifact> files = files_of(records);
  publish::site_files::size_as_sent(files);
  auto version = version_of(ctx, records, product, ci);
  if (!version) return files;
  for (auto& extra : ci.collected_for_head(ctx, product, version->version)) {
    const std::string name = fsx::file_name_text(extra.path);
    const bool listed =
        std::ranges::any_of(files, [&](const model::Artifact& a) { return fsx::file_name_text(a.path) == name; });
    if (!listed) files.push_back(std::move(extra));
  }
  return files;
}

std::string_view made_again(const Context& ctx, const model::Product& product,
                            const std::vector<model::Artifact>& files) {
  for (const JobRecord& r : product_jobs(ctx, product.id)) {
    if (std::ranges::find(kPackageKinds, r.kind) == kPackageKinds.end()) continue;
    for (const model::Artifact& made : r.artifacts)
      if (std::ranges::any_of(files, [&](const model::Artifact& a) { return a.path == made.path; }))
        return "package again";
  }
  return "build again";
}

std::optional<ArtifactsVersion> latest_artifacts_version(const Context& ctx, const model::Product& product,
                                                         const CiFiles& ci) {
  return version_of(ctx, product_jobs(ctx, product.id), product, ci);
}

}  // namespace pl::flow::sample
