#pragma once
// The one walk over a project folder: depth first, no link followed below the
// root, dependency and build folders never entered, only regular files
// listed, the result sorted component by component. It never fails: what
// cannot be read is left out, and a missing root gives nothing.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace pl::package {

namespace fs = std::filesystem;

// Folder names (whole, case-sensitive, as raw bytes) that the walk never
// enters below the root.
inline constexpr std::string_view kPrunedFolders[] = {
    "node_modules", "graphify-out", ".git",  "dist",   "Pods",        "venv",    "build",
    ".venv",        ".next",        "target", ".build", "DerivedData", ".gradle", ".svelte-kit"};

// Regular files named exactly one of `names` (a name that is not UTF-8 never
// matches) at most `max_depth` levels below the root (its own entries are at
// depth 1), as the root joined with their relative paths, sorted.
std::vector<fs::path> project_files(const fs::path& root, const std::vector<std::string_view>& names,
                                    size_t max_depth);

// The regular files of the same walk for which test(path, file name as raw bytes) holds.
using FileTest = std::function<bool(const fs::path& path, std::string_view name)>;
std::vector<fs::path> project_files_where(const fs::path& root, size_t max_depth, const FileTest& test);

}  // namespace pl::package
