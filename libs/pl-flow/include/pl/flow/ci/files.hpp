#pragma once
// The folder of downloaded workflow artifacts: listing its files with the
// artifact each came in, and moving one file into place across volumes.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"

namespace pl::flow::ci {

namespace fs = std::filesystem;

// A file below the download folder with its artifact: the name of the first
// folder level holding it, empty for a file directly in the download folder.
using WalkedFile = std::pair<std::string, fs::path>;

// Regular files below the folder, entries in byte order of their names;
// links and what cannot be read are passed over.
std::vector<WalkedFile> walk(const fs::path& folder);

// Renames the file; where that fails (another volume), copies it through
// ".{name}.portlark-tmp" beside the destination with the source's permissions
// and removes the source last. A failed copy leaves no temporary file and the
// source where it was.
Status move_file(const fs::path& source, const fs::path& destination);
// The same with the first rename given (0 or -1 with errno), for tests.
using RenameFn = int (*)(const char*, const char*);
Status move_file_with(const fs::path& source, const fs::path& destination, RenameFn first_rename);

}  // namespace pl::flow::ci
