#pragma once
// The project's dependencies as its lockfiles name them (nine formats of six
// ecosystems, read without any package manager or network), and the CycloneDX
// 1.5 bill of materials built from them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::package::sbom {

namespace fs = std::filesystem;

// Lockfiles are read whole, at most 256 MiB.
inline constexpr uint64_t kLockfileLimit = 268'435'456;

// One dependency: name and version trimmed, an empty version absent.
struct Dep {
  std::string ecosystem;  // cargo, npm, pypi, golang, cocoapods, pub
  std::string name;
  std::optional<std::string> version;

  // `new` is a C++ keyword, hence `make`.
  static Dep make(std::string_view ecosystem, std::string_view name, std::optional<std::string_view> version);
  // The package URL: "pkg:npm/%40babel/core@7.22.5", "pkg:cocoapods/Firebase@10.0.0#Core".
  std::string purl() const;
};

struct Found {
  std::vector<Dep> deps;               // one per package URL, ascending by it
  std::vector<std::string> lockfiles;  // relative paths, in reading order
};

// The lockfiles below the root (depth 4, path order); unreadable ones are
// skipped and not listed, unparsable ones listed with nothing. Never fails.
Found dependencies(const fs::path& root);

// The elements of the top-level `package` array; empty when the text is no
// TOML or has no such array.
std::vector<json::Value> toml_packages(std::string_view text);

// Registry and git packages of a Cargo.lock, in file order.
std::vector<Dep> cargo_lock(std::string_view text);
std::vector<Dep> uv_lock(std::string_view text);
std::vector<Dep> go_sum(std::string_view text);
std::vector<Dep> requirements(std::string_view text);
std::vector<Dep> npm_lock(std::string_view text);
std::vector<Dep> pnpm_lock(std::string_view text);
std::vector<Dep> yarn_lock(std::string_view text);
std::vector<Dep> podfile_lock(std::string_view text);
std::vector<Dep> pubspec_lock(std::string_view text);

namespace package_lock {
// Appends the packages of an old-style nested `dependencies` object, a
// parent before its children.
void walk(const json::Value& dependencies, std::vector<Dep>& out);
}  // namespace package_lock

// The bill of materials of the project; never fails.
json::Value sbom(const fs::path& root, std::string_view name, std::string_view version);
// Writes "{file base} sbom.cdx.json" into `out_dir` (made with its parents)
// and returns its path.
Result<fs::path> write_sbom(const fs::path& root, std::string_view name, std::string_view version,
                            const fs::path& out_dir);

}  // namespace pl::package::sbom
