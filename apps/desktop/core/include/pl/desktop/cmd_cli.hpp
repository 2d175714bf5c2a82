#pragma once
// The command-line program's install and MCP snippets, as the desktop finds
// the program: beside its own.

#include <filesystem>

#include "pl/base/error.hpp"

namespace pl::desktop {

class App;

namespace cmd_cli {

// The running program's path (with the App's stand-in folder, a program of
// that folder), or "Cannot find Portlark's own program: {}".
Checked<std::filesystem::path> exe(const App& app);

}  // namespace cmd_cli

}  // namespace pl::desktop
