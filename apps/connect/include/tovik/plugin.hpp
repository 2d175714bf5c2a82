#pragma once
// The agent plug-in the connector keeps on disk, shared by every agent it
// connects, and the serve entry its launcher scripts start.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "tovik/detect.hpp"
#include "tovik/table.hpp"

namespace tovik::plugin {

namespace fs = std::filesystem;

// The plug-in's version, independent of the connector's own.
inline constexpr std::string_view kVersion = "0.1.5";

// The plug-in folder R ("plugin" in the state folder) and its "plugins/build" folder B.
fs::path root(const fs::path& home);
fs::path build_dir(const fs::path& home);
// The twelve files of the plug-in, in the order they are written.
std::vector<fs::path> files(const fs::path& home);
// Empty when the folder is current; else every file.
std::vector<fs::path> pending(const fs::path& home);
// Whether version text `a` is newer than `b`: dotted unsigned 32-bit pieces,
// anything unreadable 0, compared in order, a prefix being smaller.
bool newer(std::string_view a, std::string_view b);
// The launcher script of an app.
fs::path launcher(const fs::path& home, std::string_view app);
// The plug-in folder whose connector copy `program` is, wherever that folder
// lies; none for any other program.
std::optional<fs::path> root_of_copy(const fs::path& program);

// How the server entries name their command.
enum class Form { plugin_relative, folder_relative, absolute };
// One entry per app of the servers table; `home` is only read for the absolute form.
pl::json::Value servers(Form form, const fs::path& home);

// Writes one file through a temporary file beside it, with the given mode.
pl::Status put(const fs::path& path, std::string_view bytes, mode_t mode);
// The value pretty-printed with sorted keys and a final newline, mode 644.
pl::Status put_json(const fs::path& path, const pl::json::Value& value);
// Writes the whole folder, the connector copy read from `self_path`; nothing
// when a newer plug-in is there already.
pl::Status write(const fs::path& home, const fs::path& self_path);
// The running program's own path.
pl::Result<fs::path> self_path();

// Off a Mac, where Portlark is a program and no app bundle: the first
// executable of "portlark" beside the connector, the one PORTLARK_CLI names,
// `remembered` (what connect found), then "portlark" on the login shell's
// PATH; never a file of the plug-in folder, whose launcher would start the
// serve entry again. None on a Mac and when nothing is found.
std::optional<fs::path> portlark_program(const detect::Env& env, const std::optional<fs::path>& remembered);

// The paths that start an app's MCP server, the program first; none when the
// app is not found. Off a Mac Portlark's is its program (portlark_program
// with what connect recorded), else, as on a Mac, the app's bundle.
std::optional<std::vector<fs::path>> server_command(const detect::Env& env, const table::Server& row);
// What the person is told when the app cannot be started.
std::string install_message(const detect::Env& env, const table::Server& row);

// Hands the process over to the MCP server of the app `app`, passing `words`
// on; when the app is missing, answers as a small MCP server of its own until
// standard input ends.
pl::Status serve(const detect::Env& env, std::string_view app, std::span<const std::string> words);

}  // namespace tovik::plugin
