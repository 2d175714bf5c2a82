#pragma once
// The accumulator of one detection. Recognisers only report into it; its
// finishing steps decide which value wins and make target ids unique.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pl/detect/detection.hpp"
#include "pl/model/host.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/target.hpp"

namespace pl::detect::stacks {

namespace fs = std::filesystem;

// One offered value: `depth` is the walk depth of the reporting folder (0 for
// the detected folder), `rank` the recogniser's preference there (smaller wins).
template <class V>
struct Candidate {
  V value;
  size_t depth = 0;
  uint8_t rank = 0;
};

struct ProposedTarget {
  std::string id;      // proposed; made unique when finishing
  std::string folder;  // reporting folder relative to root; empty for root
  model::Target target;
  // A container image of the whole product: its `docker build -t` takes the
  // slug of the product's folder when finishing (several add their own folder's).
  bool product_image = false;
};

// A Rust crate's target, held back until the walk knows the path dependencies.
struct CrateTarget {
  fs::path crate;
  std::string folder;
  model::Target target;
};

// A version file a crate reported: it is dropped with the crate's target when
// the crate turns out to be another crate's path dependency.
struct CrateVersion {
  fs::path crate;
  std::string path;  // the version file's path as recorded
};

// A folder that produced no target, for the custom builds after the walk.
struct BuildCandidate {
  fs::path folder;
  std::string rel;  // relative to root
  size_t depth = 0;
};

// A package.json whose "main", "files", "bin" and "exports" name nothing
// there is: its npm package waits for the end of the walk, and is proposed
// only when nothing else is (an extension or app is then the product).
struct HeldPackage {
  fs::path folder;
  std::string rel;  // relative to root
  size_t depth = 0;
};

struct Acc {
  fs::path root;
  std::vector<model::Stack> stacks;
  std::vector<ProposedTarget> targets;
  std::vector<Candidate<std::string>> names;
  std::vector<Candidate<std::string>> bundles;
  std::vector<Candidate<std::string>> summaries;
  std::vector<Candidate<fs::path>> icons;
  std::vector<VersionFile> version_files;
  std::vector<std::string> notes;
  std::vector<CrateTarget> crate_targets;
  std::vector<CrateVersion> crate_versions;
  std::vector<BuildCandidate> build_candidates;
  std::vector<HeldPackage> held_packages;
  std::optional<std::string> version_invalid;  // first text that was no release version
  std::vector<UnreadableFile> unreadable_version_files;  // there, but they did not read
  std::set<fs::path> claimed;                  // the walk skips these and below
  std::set<fs::path> path_deps;                // canonical crate folders used by another crate
  std::set<fs::path> swift_deps;               // canonical local Swift packages an Xcode app builds
  std::set<fs::path> dotnet_projects;          // .NET programs a solution above publishes
  model::Host host = model::this_host();       // the machine whose targets start switched on

  explicit Acc(fs::path root) : root(std::move(root)) {}

  // ---- Adding (recognisers) ----
  // Kept unless the same bytes are already noted.
  void note(std::string text);
  // Trimmed; absent or blank values are ignored. `bundle` also ignores
  // values holding an unexpanded Xcode setting "$(".
  void name(size_t depth, uint8_t rank, std::optional<std::string_view> value);
  void bundle(size_t depth, uint8_t rank, std::optional<std::string_view> value);
  void summary(size_t depth, std::optional<std::string_view> value);
  // Only an existing regular file is offered.
  void icon(uint8_t rank, fs::path path);
  void stack(model::Stack s);
  void target(std::string id, std::string folder, model::Target t);
  // A version file in `folder` (relative to root) named `file`. Placeholders
  // are dropped silently; texts that are no release version get a note.
  void version(std::string_view folder, std::string_view file, VersionFormat format,
               std::optional<std::string_view> value);
};

// ---- Finishing, in this order ----
// Whether the crate in `crate` is another crate's path dependency.
bool is_path_dep(const Acc& acc, const fs::path& crate);
// Crate targets not used as path dependencies joined as "crate", then every
// id made unique ("web-site", "web-2") and every switch fitted to the host.
std::vector<model::Target> finished_targets(const Acc& acc);
// The version files, without those of crates that are path dependencies.
std::vector<VersionFile> finished_version_files(const Acc& acc);
// Where below root the build commands and version files lie; empty when
// anything lies in root itself.
std::vector<std::string> found_in(const Acc& acc, const std::vector<model::Target>& finished);
struct ChosenVersion {
  std::optional<std::string> version;
  std::optional<std::string> invalid;
};
ChosenVersion chosen_version(const Acc& acc);
// The best candidates: the shallowest, then the smallest rank, then the first.
std::string chosen_name(const Acc& acc);  // falls back to folder_name(root)
std::optional<std::string> chosen_bundle_id(const Acc& acc);
std::optional<std::string> chosen_summary(const Acc& acc);
std::optional<fs::path> chosen_icon(const Acc& acc);
// Every step above into a Detection (not ready-made).
Detection finish(const Acc& acc);

}  // namespace pl::detect::stacks
