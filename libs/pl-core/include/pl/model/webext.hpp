#pragma once
// Which files a browser extension's package leaves out (build output,
// installed dependencies, earlier packages, keys, hidden files), as exclusion
// patterns for `zip`, ignore patterns for `web-ext`, and a test on one path.
// A top-level folder that the manifest refers to stays in, so an extension
// whose code lives in "build" or "dist" still packages.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pl/json/value.hpp"

namespace pl::webext {

namespace fs = std::filesystem;

using Referenced = std::set<std::string>;

// The top-level folder names that the manifest's strings point into.
Referenced referenced_dirs(const json::Value& manifest);
// Patterns for `zip -x`.
std::vector<std::string> zip_excludes(const Referenced& referenced);
// Patterns for `web-ext --ignore-files`.
std::vector<std::string> web_ext_ignores(const Referenced& referenced);
// Whether the entry at `rel` (relative to the extension's folder) stays out of the package.
bool leave_out(const fs::path& rel, bool is_dir, const Referenced& referenced);

}  // namespace pl::webext
