#pragma once
// Keeping a product's stored version in step with its project files: the
// folder is detected again and a different version there replaces the stored
// one. The result also tells whether the version files disagree.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/detect/detection.hpp"
#include "pl/base/error.hpp"
#include "pl/model/product.hpp"

namespace pl::store {
class Store;
}

namespace pl::detect::refresh {

// The result of one refresh; not stored.
struct VersionCheck {
  model::Product product;          // after the refresh
  std::vector<VersionFile> files;  // found by the new detection; empty for a ready-made build
  std::optional<std::string> before;  // the stored version it replaced, only when one replaced another
  std::optional<std::string> version_invalid;  // the detection's unusable version text, if any
  // The git tag the version came from, when no file holds one (a Go or Rust
  // tool versioned by its tags); `files` is then empty.
  std::optional<std::string> tag;
  bool ready_made = false;  // a ready-made build: nothing detected or saved
  // Version files that are there but cannot be read: the stored version is
  // then not what the files say, and nothing is bumped or published on it.
  std::vector<UnreadableFile> unreadable;

  // "The project files say version {new}, not {before} as Portlark had it. Using {new}."
  // (for a tag: "The git tag {tag} says version {new}, ...").
  std::optional<std::string> note() const;
  // What a bump does with a version that only a tag holds: none without one.
  std::optional<std::string> tag_bump_note() const;
  // Every file, when they hold two or more versions; else none.
  std::vector<VersionFile> disagreeing() const;
};

// Loads the product, detects its folder and saves the detected version when
// it differs. A Go or Rust tool whose files hold no version takes the newest
// release tag's (through git), unless its stored version is past that tag and
// waits for its own (tag_waits). The save reads the stored product again under
// the library locks, so a change another process made meanwhile is kept.
Result<VersionCheck> refresh_version(const store::Store& store, std::string_view product_id);

// A tool versioned by its tags gets its release's tag only once the release's
// Ship steps have run. Meanwhile the product document "release-tag" names that
// version, which refresh_version then keeps though the newest tag is older;
// tag_made forgets it.
inline constexpr std::string_view kTagWaitsDoc = "release-tag";
Status tag_waits(const store::Store& store, std::string_view product_id, std::string_view version);
Status tag_made(const store::Store& store, std::string_view product_id);

// "package.json cannot be read (it holds git's merge-conflict markers (<<<<<<<
// at line 3))", the files joined with "; "; none without any.
std::optional<std::string> unreadable_text(std::span<const UnreadableFile> files);
// What to do about them: resolve the merge, or mend the file.
std::string unreadable_fix(std::span<const UnreadableFile> files);

// The files, in order, when they hold two or more distinct versions; else none.
std::vector<const VersionFile*> disagreeing(std::span<const VersionFile> files);
// "package.json 1.2.0, src-tauri/Cargo.toml 1.1.0"
std::string files_with_versions(std::span<const VersionFile* const> files);
std::string files_with_versions(std::span<const VersionFile> files);

}  // namespace pl::detect::refresh
