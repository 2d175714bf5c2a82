#pragma once
// Small file helpers the store's modules share.

#include <filesystem>
#include <string>

#include "pl/base/error.hpp"

namespace pl::store::files {

namespace fs = std::filesystem;

// The file name, or "file" when it has none or is not UTF-8.
std::string name_or_file(const fs::path& path);
// Creates the folder with its ancestors.
Status create_parent(const fs::path& dir);

}  // namespace pl::store::files
