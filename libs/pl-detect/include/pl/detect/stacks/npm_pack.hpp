#pragma once
// Where an npm package's tarball is made. `npm pack` in the package's folder
// packs every file npm does not ignore, so a tarball left there by the build
// before goes into the next one. The tarball is made in Portlark's own
// folder instead, which carries a .gitignore of "*": npm leaves it out of
// every package, as it is absent from a clean checkout.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/model/command.hpp"
#include "pl/model/product.hpp"

namespace pl::detect::stacks::npm {

namespace fs = std::filesystem;

// The folder the tarball goes into, relative to the package's folder, and
// the folder of Portlark's own that holds it (the one ignored as a whole).
inline constexpr std::string_view kPackFolder = ".portlark/npm";
inline constexpr std::string_view kOwnFolder = ".portlark";

// `npm pack` into that folder, run in the package's folder `rel`.
model::CommandSpec pack_command(std::string_view rel);
// The output pattern of the tarball for the package in `rel`.
std::string pack_output(std::string_view rel);

// A target that runs the earlier `npm pack` (into the package's own folder,
// its tarballs collected there) is given the form above; whether it was.
bool upgrade_pack(model::Target& target);

// The folder a command that packs into Portlark's folder needs, made with
// the ignore file when missing, before it runs in `workdir`; nothing for
// any other command. An error when it cannot be made.
Status make_pack_folder(const model::CommandSpec& command, const fs::path& workdir);

}  // namespace pl::detect::stacks::npm
