#pragma once
// Checks the front ends make before they add a folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/detect/detection.hpp"

namespace pl::detect::import {

namespace fs = std::filesystem;

// The folders of the separate projects a detection found below `folder`;
// none when it found fewer than two.
std::optional<std::vector<fs::path>> separate_projects(const Detection& detection, const fs::path& folder);
// Why there is no one product to describe, naming at most ten of the folders.
std::string separate_projects_text(std::string_view folder, const std::vector<fs::path>& projects);

}  // namespace pl::detect::import
