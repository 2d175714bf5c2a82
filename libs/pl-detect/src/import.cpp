// Checks the front ends make before they add a folder.
#include <fmt/format.h>

#include "pl/detect/import.hpp"
#include "pl/text.hpp"

namespace pl::detect::import {

std::optional<std::vector<fs::path>> separate_projects(const Detection& detection, const fs::path& folder) {
  if (detection.found_in.size() < 2) return std::nullopt;
  std::vector<fs::path> out;
  out.reserve(detection.found_in.size());
  for (const auto& sub : detection.found_in) out.push_back(folder / sub);
  return out;
}

std::string separate_projects_text(std::string_view folder, const std::vector<fs::path>& projects) {
  constexpr size_t kShown = 10;
  std::string lines;
  for (size_t i = 0; i < projects.size() && i < kShown; ++i) {
    if (i > 0) lines += '\n';
    lines += "  " + text::from_utf8_lossy(projects[i].native());
  }
  const std::string more =
      projects.size() > kShown ? fmt::format("\n  and {} more", projects.size() - kShown) : std::string();
  return fmt::format(
      "{} holds {} separate projects, so there is no one product to describe:\n{}{}\nLook at each folder on its own "
      "(detect <folder>), or add each one.",
      folder, projects.size(), lines, more);
}

}  // namespace pl::detect::import
