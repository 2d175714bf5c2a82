#pragma once
// Whether a picture can be the source of a product's icon set.

#include <filesystem>
#include <optional>
#include <string>

namespace pl::desktop {

// Nothing when the picture is a square PNG (extension "png" in any ASCII
// case) of at least 1024 pixels, read from its header; else the sentence
// that says why not.
std::optional<std::string> icon_source_problem(const std::filesystem::path& path);

}  // namespace pl::desktop
