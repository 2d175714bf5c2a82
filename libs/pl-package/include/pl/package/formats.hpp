#pragma once
// The package formats of a product and the small rules that packaging shares.

#include <filesystem>

#include "pl/json/value.hpp"

namespace pl::package::formats {

namespace fs = std::filesystem;

// The JSON of the folder's "manifest.json"; JSON null when it is missing, a
// link, not a plain file, larger than 1 MiB, not UTF-8 or not JSON.
json::Value manifest_of(const fs::path& dir);

}  // namespace pl::package::formats
