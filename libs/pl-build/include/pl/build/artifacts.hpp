#pragma once
// What a build made: the files its target's output patterns find under the
// product's folder (identified, hashed, and told apart from files this build
// did not rewrite), the usual output folder a build wrote into instead, and
// the words for them. None of this fails: what vanishes or cannot be read
// gives fewer or leaner records.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pl/base/clock.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/host.hpp"
#include "pl/model/target.hpp"

namespace pl::build {

namespace fs = std::filesystem;

// Written by this build: modified no more than this long before its start.
inline constexpr std::chrono::seconds kWrittenSlack{2};

struct Collected {
  std::vector<model::Artifact> files;  // one per pattern that found something, no repeats
  std::vector<std::string> notes;      // files this build did not need to rewrite
  std::vector<std::string> unmatched;  // patterns as written in the target
};

// For each output pattern in order, the newest path it matches under the
// folder ("." and "" give the folder itself), with the target's platform and,
// for a regular file, its digest. `start` is the build's start wall-clock time.
// For a browser extension, of the folders a pattern matches, only those that
// hold a manifest.json count when any does.
Collected collect_artifacts(const fs::path& folder, const model::Target& target, clock::SystemTime start);

// One sentence for each file collected for a command-line target that is no
// program: an `ar` archive (a compiled library) or a file that cannot be run.
// Empty when every file is one, or the target is not a command-line one.
std::vector<std::string> not_programs(const fs::path& folder, const model::Target& target,
                                      const std::vector<model::Artifact>& files);

// The first of "dist", "build", "out", "public", "_site", "release" that is a
// folder of the product written by this build (itself or an entry directly in it).
std::optional<std::string> written_output_folder(const fs::path& folder, clock::SystemTime start);

// "dist/ and 2 files", "the project folder", "1 file", "0 files".
std::string built_what(const fs::path& folder, const std::vector<model::Artifact>& files);

// The path relative to the folder when it lies inside ("" for the folder
// itself), else the whole path.
std::string display_rel(const fs::path& folder, const fs::path& path);

// Why a target is not built here, said before anything is asked of the
// person: for a switched-off one the machine it needs when this one cannot
// build it, else that it is switched off; for one switched on that another
// system must build (added by hand), that system and what ties the target to
// it ("… cannot be built on this Linux machine: sips comes only with macOS.
// Needs macOS or a macOS CI runner."); nothing for one this machine builds.
std::optional<std::string> off_for_this_host(const model::Target& target);
// The same as said on `host`.
std::optional<std::string> off_for_host(const model::Target& target, model::Host host);

}  // namespace pl::build

template <>
struct pl::json::Record<pl::build::Collected> {
  using T = pl::build::Collected;
  static constexpr std::string_view name = "Collected";
  static constexpr auto fields =
      std::make_tuple(Field<&T::files>{"files", Need::Default}, Field<&T::notes>{"notes", Need::Default},
                      Field<&T::unmatched>{"unmatched", Need::Default});
};
