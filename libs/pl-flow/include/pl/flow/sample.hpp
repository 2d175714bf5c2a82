#pragma once
// The sample product: a working copy of the shipped sample in the store's
// "samples" folder, made a git repository with one first commit and added
// through the add-a-product job. Beside it, the files a product's latest
// build or packaging run made, and the version they belong to, for every
// part that needs them.

#include <array>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/flow/ci_files.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}
namespace pl::jobs {
class JobManager;
}
namespace pl::store {
class Store;
}

namespace pl::flow::sample {

namespace fs = std::filesystem;

// The one sample copy's folder name inside the store's "samples" folder.
inline constexpr std::string_view kSampleName = "browser-extension";
// Build output, dependencies and machine leftovers: never copied, at any depth.
inline constexpr std::array<std::string_view, 6> kNeverCopied = {"dist",   ".git",      "build",
                                                                 "target", ".DS_Store", "node_modules"};
// The sample's git identity, author and committer alike.
inline constexpr std::string_view kGitName = "Portlark Sample";
inline constexpr std::string_view kGitEmail = "sample@portlark.invalid";
inline constexpr std::string_view kFirstCommit = "chore: the Portlark sample as it ships";
// The limit of each git run that makes the repository.
inline constexpr std::chrono::seconds kGitLimit{30};
// How many of a product's job records the latest files are looked for in.
inline constexpr size_t kJobsLookedAt = 500;

// The store's folder of sample copies, and the copy of that name in it.
fs::path samples_dir(const fs::path& store_root);
fs::path copy_path(const fs::path& store_root, std::string_view name);

// Copies the shipped sample at `from` into the store, makes the copy a
// repository and starts the add-a-product job for it; gives the job's queued
// record. The context must outlive the job.
Result<jobs::JobRecord> add_sample(Context& ctx, const fs::path& from);
// The copy's folder. A first copy goes through the partial folder
// ".{name}.partial-{pid}" and a rename, so it is whole or absent; a refresh of
// an existing copy adds what is missing and keeps every file already there.
// "The sample is missing from this copy of Portlark ({})." when `from` is no
// folder; "Could not copy the sample: {}" on a file error.
Result<fs::path> copy_sample(const fs::path& from, const fs::path& store_root, std::string_view name);
// Copies the tree at `from` into `to`: regular files (contents and permission
// bits) and folders; the never-copied names, links, sockets, devices and pipes
// are passed over. With `keep_existing`, a file already at the destination
// stays. The first file error; what was copied before it stays.
Status copy_dir(const fs::path& from, const fs::path& to, bool keep_existing);
// git with the sample's settings and identity, then `args`.
model::CommandSpec git(std::vector<std::string> args);
// Makes `folder` a repository with one commit unless it has a ".git" already.
// Best effort: on a failure ".git" is removed and nothing is reported.
void make_git_repo(const fs::path& folder);
// Whether the product lives in the store's sample copy.
bool is_sample(const store::Store& store, const model::Product& product);
// Approves the sample product's build recipes that are still the shipped
// sample's at `shipped`: a target whose build commands, and every script
// line they reach (each with its file's SHA-256), equal those of a shipped
// target. A copy whose scripts were edited is left to the normal approval,
// as is a product that is not the sample. The first failed approval's error;
// the approvals made before it stay.
Status allow_shipped_builds(const Context& ctx, std::string_view product_id, const fs::path& shipped);

// ---- A product's latest built files -----------------------------------------

// What kind of work made the files a version was taken from.
enum class VersionSource { package, build };

struct ArtifactsVersion {
  std::string version;
  VersionSource source = VersionSource::package;
  friend bool operator==(const ArtifactsVersion&, const ArtifactsVersion&) = default;
};

// The files of the product's newest succeeded job of one of `kinds` that made
// any; empty when there is none.
std::vector<model::Artifact> newest_artifacts(const jobs::JobManager& jobs, std::string_view product_id,
                                              std::initializer_list<jobs::JobKind> kinds);
// The newest packaging (or notarizing) files, else the newest build's, with
// the CI files of their version added where no file of that name is listed.
// Never fails: unreadable records, a product that is gone or no CI data leave
// out what they would have given.
std::vector<model::Artifact> latest_artifacts(const Context& ctx, std::string_view product_id,
                                              const CiFiles& ci = ci_files());
// The same for the product as the caller read it.
std::vector<model::Artifact> latest_artifacts(const Context& ctx, const model::Product& product,
                                              const CiFiles& ci = ci_files());
// How a file of these gone from its place is made again, as the relink says
// it: "package again" where a package (or notarizing) made one of them, else
// "build again".
std::string_view made_again(const Context& ctx, const model::Product& product,
                            const std::vector<model::Artifact>& files);
// The version those files belong to: the job's data member "version", else the
// product's version; without a local job, the version of the CI files. None
// when nothing gives one.
std::optional<ArtifactsVersion> latest_artifacts_version(const Context& ctx, const model::Product& product,
                                                         const CiFiles& ci = ci_files());

}  // namespace pl::flow::sample

template <>
struct pl::json::Enum<pl::flow::sample::VersionSource> {
  static constexpr std::string_view names[] = {"package", "build"};
};

template <>
struct pl::json::Record<pl::flow::sample::ArtifactsVersion> {
  using T = pl::flow::sample::ArtifactsVersion;
  static constexpr std::string_view name = "ArtifactsVersion";
  static constexpr auto fields =
      std::make_tuple(Field<&T::version>{"version", Need::Required}, Field<&T::source>{"source", Need::Required});
};
