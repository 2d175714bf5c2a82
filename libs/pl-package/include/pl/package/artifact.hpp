#pragma once
// One file a packaging step made, as the job's result records it.

#include <filesystem>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/platform.hpp"

namespace pl::package {

namespace fs = std::filesystem;

// The file at `path` (kept as given) with the caller's kind and platform, its
// size (links followed) and its SHA-256. A path that cannot be looked at is
// the file error; one whose bytes cannot be read (a folder) is
// "cannot read {path}: {why}".
Result<model::Artifact> artifact(const fs::path& path, std::string_view kind, model::Platform platform);

}  // namespace pl::package
