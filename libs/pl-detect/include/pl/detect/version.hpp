#pragma once
// Changing the version in every version file of a project at once. A plan
// checks the new version, reads each file, proves it still says the version
// detection recorded and computes its new text, raising the build numbers that
// sit beside the version. Writing applies the plan file by file and puts back
// every file already written when one write fails.
//
// Every edit replaces one span of the file's text and keeps every other byte
// (comments, key order, indentation, quoting, line ends), so no parser ever
// writes a project file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/detect/detection.hpp"
#include "pl/base/error.hpp"

namespace pl::detect::version {

namespace fs = std::filesystem;

// One build number the change raises.
struct BuildBump {
  std::string file;  // the version file's recorded path
  std::string what;  // "versionCode", "CFBundleVersion", "CURRENT_PROJECT_VERSION", "the number after + in the version"
  uint64_t from = 0;
  uint64_t to = 0;  // always from + 1

  friend bool operator==(const BuildBump&, const BuildBump&) = default;
};

// One file's change: its full path, its text now and its text after.
struct Edit {
  fs::path path;
  std::string old_text;
  std::string new_text;
};

struct VersionPlan {
  std::vector<Edit> edits;        // one per version file changed, in the given order
  std::vector<BuildBump> builds;  // file by file, in the order the rules raise them
  // Files that carry another number than the one being replaced (the first
  // file's): another crate's or module's own version, left as it is.
  std::vector<VersionFile> kept;
  std::string replaced;  // the version being replaced

  // "Build number goes from {from} to {to} ({what} in {file})." for each bump,
  // then "{file} says version {v}, not {replaced}, so it is left unchanged."
  // for each kept file.
  std::vector<std::string> notes() const;
};

// Accepts a release version; otherwise "\"{}\" is not a version Portlark can
// release. Use {suggestion}." (or "Use three numbers, like 1.2.0.").
Status check_version(std::string_view version);

// The plan for writing `version` into every file that says the same version as
// the first; nothing is written. An empty list plans a plain "VERSION" file in
// the project folder.
Result<VersionPlan> plan_version(const fs::path& root, std::span<const VersionFile> files, std::string_view version);

struct Written {
  std::vector<fs::path> paths;  // full paths, in plan order
  std::vector<BuildBump> builds;
  std::vector<VersionFile> kept;  // left unchanged, as in the plan
  std::string replaced;           // as in the plan

  // The plan's notes.
  std::vector<std::string> notes() const;
};

// Writes the whole new text of one file.
using WriteFile = std::function<Status(const fs::path& path, std::string_view bytes)>;

// Plans, then writes every file atomically (keeping each file's permission
// bits). A failed write puts back the files already written, newest first.
Result<Written> set_version(const fs::path& root, std::span<const VersionFile> files, std::string_view version);
// The same through the given writer, so a test can make a chosen write fail.
Result<Written> set_version(const fs::path& root, std::span<const VersionFile> files, std::string_view version,
                            const WriteFile& write);

// ---- Versions kept only in git tags ----------------------------------------

// A Go or Rust command-line tool often keeps its version nowhere but in its
// release tags, as Go's own tools read it. Such a version is no version file:
// nothing can be written there, so a bump writes a new "VERSION" file (as for
// any project without a version file), which is read from then on, and the
// release's tag carries the new version to git.
struct TagVersion {
  std::string tag;      // "v0.1.0"
  std::string version;  // "0.1.0"
};

// Whether the detection leaves its version to git tags: a Go module or Rust
// crate with no version file and no unusable version text.
bool versioned_by_tags(const Detection& detection);
// The highest `{prefix}X.Y.Z` tag (three numbers, nothing after them)
// reachable from the folder's checked-out commit, read through git; none
// outside a repository, without such a tag, or when git fails.
std::optional<TagVersion> tag_version(const fs::path& folder, std::string_view prefix);
// Whether a stored version (its prerelease and build parts aside) is past the
// newest release tag's: a release whose tag the Ship run has not made yet.
bool ahead_of_tag(std::string_view stored, std::string_view tagged);
// The tag version of a detection that leaves its version to tags; none for
// any other, without running git.
std::optional<TagVersion> version_from_tags(const Detection& detection, const fs::path& folder,
                                            std::string_view prefix);

// The Python sources of the folder's packages (`{pkg}/__init__.py`,
// `_version.py`, `__about__.py`, `version.py`, at the top and under `src/`)
// that still assign `__version__` the version `current` and are none of the
// version files a release writes: the installed package would print the old
// version. Relative paths, "/" between components.
std::vector<std::string> leftover_versions(const fs::path& root, std::span<const VersionFile> files,
                                           std::string_view current);

// ---- Rules on text in memory ----------------------------------------------

// The release version as the file writes it: a short marketing version ("1.0")
// keeps its field count when the fields it lacks are 0 ("1.1.0" gives "1.1");
// a version that needs more fields, and every other file, takes it whole.
std::string in_field_count(const VersionFile& file, std::string_view version);

// One raised build number: what it is, its old and new value.
struct Raised {
  std::string what;
  uint64_t from = 0;
  uint64_t to = 0;

  friend bool operator==(const Raised&, const Raised&) = default;
};

struct Replaced {
  std::string text;
  std::vector<Raised> builds;
};

// The file's text with `old` replaced by `new_` by the rule of its format and
// the build numbers raised when the version changes; none when the file no
// longer holds `old` where its format keeps the version.
std::optional<Replaced> replace_with_builds(std::string_view text, VersionFormat format, std::string_view old,
                                            std::string_view new_);
// Replaces capture group 2 of the pattern's first match; none when the pattern
// is invalid, nothing matches or group 2 took no part.
std::optional<std::string> first(std::string_view text, std::string_view pattern, std::string_view replacement);
// The TOML rule: the first `version = "old"` line inside either section gets `new_`.
std::optional<std::string> in_section(std::string_view text, std::array<std::string_view, 2> sections,
                                      std::string_view old, std::string_view new_);
// Group 2 of the pattern's first match, when it is a number that can be raised,
// goes up by one.
Replaced raise_first(std::string_view text, std::string_view pattern, std::string_view what);
// Every CURRENT_PROJECT_VERSION number goes up by one; each distinct old
// number is listed once, in the order first seen.
Replaced raise_all(std::string_view text);

// The text with every regular-expression metacharacter escaped.
std::string escape_pattern(std::string_view text);

}  // namespace pl::detect::version
