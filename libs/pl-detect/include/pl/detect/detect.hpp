#pragma once
// The entry points of detection: a folder is walked and recognised, a
// ready-made build is described, anything else gets a note. Only reads the
// file system and never fails.

#include <filesystem>
#include <optional>
#include <string_view>

#include "pl/detect/detection.hpp"
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect {

namespace fs = std::filesystem;

// The same as detect_any.
Detection detect(const fs::path& path);
// A folder, a ready-made build, or a note saying what the path is not.
Detection detect_any(const fs::path& path);
// The walk of one folder: it and the folders below it, three levels deep.
Detection detect_folder(const fs::path& root);
Detection detect_folder(const fs::path& root, const stacks::Recognisers& rec);
// The largest PNG of an "AppIcon.appiconset" up to seven levels below root.
std::optional<fs::path> find_appiconset(const fs::path& root);

// The sub-folders the walk never enters, in the order the note names them.
inline constexpr std::string_view kSkippedFolders[] = {
    "node_modules", "target", ".git", "build",       "dist", "Pods",         "DerivedData", ".build",
    ".next",        ".output", ".svelte-kit", "out", "vendor", "__pycache__", ".venv",      "venv"};
inline constexpr int kWalkDepth = 3;
// Whether the walk passes over a sub-folder of this name: those above, hidden
// folders, test, example and docs folders in any case, and bundles.
bool walk_skips(std::string_view name);
// The notes the walk ends with when it found nothing to build: that, and
// where it looked. Every other note of such a detection says why.
inline constexpr std::string_view kNothingFoundNote = "No build command was found here.";
inline constexpr std::string_view kLookedInNote = "Looked in";
bool walk_summary(std::string_view note);

}  // namespace pl::detect
