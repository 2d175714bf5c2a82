#pragma once
// What the person asked to add, as typed: folders, ready-made files and
// repository addresses.

#include <filesystem>
#include <string_view>

namespace pl::detect::source {

namespace fs = std::filesystem;

// "~" alone and a leading "~/" become the home folder (HOME) when it is set;
// anything else, "~user" too, is taken unchanged.
fs::path expand_home(std::string_view text);

}  // namespace pl::detect::source
