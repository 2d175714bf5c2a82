#pragma once
// The disk-image builder's settings file (Python literals) and the command
// that runs the vendored builder on it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/model/command.hpp"
#include "pl/package/dmg/layout.hpp"

namespace pl::package::dmg {

// The whole settings file for shipping `app` with `layout`; `picture` is the
// background picture drawn or chosen for it (none for a colour or no
// background). Every line ends in a line feed.
std::string settings_text(const fs::path& app, const DmgLayout& layout, const std::optional<fs::path>& picture);

// The text as a Python string literal: the escapes of a JSON string.
std::string py(std::string_view text);

// The Python that runs the builder: the system's own, never one on the PATH.
inline constexpr std::string_view kPython = "/usr/bin/python3";

// kPython running the dmgbuild package of vendor_dir() on the
// settings file, for the volume name and output file given.
model::CommandSpec dmgbuild_command(const fs::path& settings, std::string_view volume_name, const fs::path& out);

}  // namespace pl::package::dmg
