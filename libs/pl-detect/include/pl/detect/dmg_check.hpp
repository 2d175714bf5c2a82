#pragma once
// Whether a ready-made disk image is one macOS can open: `hdiutil imageinfo`
// on the file, its failure turned into one warning sentence (module `import`).
// The check never refuses anything and has no error result.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace pl::detect::import {

namespace fs = std::filesystem;

// How long hdiutil may take before the image counts as unanswered.
inline constexpr std::chrono::seconds kDmgCheckLimit{20};

// Nothing when the image opened, when the path is no regular file, or when
// hdiutil cannot be started; otherwise the warning sentence.
std::optional<std::string> check_dmg(const fs::path& path);
// The same with the limit given, for tests and pl-probe.
std::optional<std::string> check_dmg(const fs::path& path, std::chrono::milliseconds limit);

}  // namespace pl::detect::import
