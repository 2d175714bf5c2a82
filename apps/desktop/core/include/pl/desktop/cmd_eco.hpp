#pragma once
// What the window's AI commands read of a product besides its record.

#include <filesystem>
#include <optional>
#include <string>

namespace pl::desktop::cmd_eco {

// The first of "README.md", "readme.md", "Readme.md" and "README" in the
// folder that reads as UTF-8 text, cut to its first 12,000 characters; none
// when none does.
std::optional<std::string> readme_of(const std::filesystem::path& folder);

}  // namespace pl::desktop::cmd_eco
