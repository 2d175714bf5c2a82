#pragma once
// File-system helpers shared by the libraries: path comparison, reading whole
// files, and forcing data to the drive.

#include <filesystem>
#include <optional>
#include <string>

#include "pl/error.hpp"

namespace pl::fsx {

namespace fs = std::filesystem;

// Paths compared component by component: repeated and trailing separators and
// interior "." components do not count ("/a/b/" equals "/a/b", "a/./b" equals
// "a/b"). No folder is looked up.
bool same_components(const fs::path& a, const fs::path& b);
// True when `path` lies at or below `base`, component by component.
bool inside(const fs::path& path, const fs::path& base);
// The canonical form of the path, or the path as given when it cannot be resolved.
fs::path canonical_or_self(const fs::path& path);
// The file name as UTF-8 text (invalid bytes replaced); empty when there is none.
std::string file_name_text(const fs::path& path);

// The whole content of a file.
Result<std::string> read_all(const fs::path& path);
// The whole content of a file, none when it does not exist.
Result<std::optional<std::string>> read_if_exists(const fs::path& path);

// Forces the data of an open file (or folder) to stable storage.
Status full_sync(int fd);
// Forces a folder's entries (a rename into it) to stable storage; errors ignored.
void sync_dir(const fs::path& dir);

}  // namespace pl::fsx
