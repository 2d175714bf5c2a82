#pragma once
// Where the running program finds the files it ships with (the sample).

#include <filesystem>

#include "pl/base/error.hpp"

namespace pl::paths {

namespace fs = std::filesystem;

// The resources folder of the running program (/proc/self/exe, links
// resolved); the error of reading that path when it cannot be read. The
// folder set by use_resources_dir instead, once one is set.
Result<fs::path> resources_dir();
// Tests only: points resources_dir at `dir` for the rest of the process. Set
// it before any other thread asks.
void use_resources_dir(fs::path dir);
// The same for a program at `program`: inside the build tree the project was
// configured in, the source tree's "apps/desktop/resources"; otherwise two
// folders up from the program (the install prefix of "<prefix>/bin/portlark"),
// then "share/portlark".
Result<fs::path> resources_dir_for(const fs::path& program);

}  // namespace pl::paths
