#pragma once
// A project's own JSON file (package.json, manifest.json, ...), read with the
// capped project reader: plain files of at most 1 MiB only, so a link, a pipe
// or a huge file is simply absent.

#include <filesystem>
#include <optional>

#include "pl/json/value.hpp"

namespace pl::json {

// The parsed file; none when it is absent, refused or not JSON.
std::optional<Value> read_project_json(const std::filesystem::path& path);

}  // namespace pl::json
