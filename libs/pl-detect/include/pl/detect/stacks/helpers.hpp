#pragma once
// What the recognisers share: capped readers of project files, lookups in
// YAML and Gradle text, output patterns, proposed targets and the tool test.
// Nothing here fails: unreadable input gives nothing, false or a fallback.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/model/host.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/target.hpp"

namespace pl::detect::stacks {

namespace fs = std::filesystem;

// Every project file is read whole, at most 8 MiB.
inline constexpr uint64_t kProjectFileLimit = 8'388'608;

// ---- Readers: none when the file is missing, a link or not a plain file,
// larger than the limit, not UTF-8 or not parseable ----
std::optional<std::string> read(const fs::path& path);
std::optional<json::Value> read_json(const fs::path& path);
std::optional<json::Value> read_jsonc(const fs::path& path);
// A file other tools read as JSON5 (Expo's app.json): none when the file
// cannot be read as text, the reader's error when the text is no JSON5.
std::optional<Result<json::Value>> read_json5(const fs::path& path);
// The one object a JavaScript or TypeScript configuration file exports
// (`module.exports = {…}`, `export default {…}`, either of them naming a
// `const` that is one, or the object handed to a `defineConfig(…)` call),
// read as JSON5: none when the file cannot be read as text, the reason when
// it exports no plain object (a function, spread or computed values).
// Also the object a function it exports returns (`export default ({ config })
// => ({…})`, `function () { return {…} }`).
std::optional<Result<json::Value>> read_exported_object(const fs::path& path);
std::optional<Result<json::Value>> parse_exported_object(std::string_view text);
// The same object read member by member: what is plain data is kept, what
// the module works out (a call, `process.env`, a condition, a shorthand
// member) is left out and named, and where it spreads ("...config") is kept. The
// reason when no object can be found at all.
struct ConfigModule {
  json::Value value;                  // an object
  std::vector<std::string> computed;  // the members left out, dotted ("ios.bundleIdentifier")
  std::vector<std::string> spreads;   // objects with a "...": "" for the top, else dotted with a "."
};
// A name it imports from a local module (`import { NAME } from "./env"`) is
// read from that module: the reader gives a specifier's text, or none.
using ModuleReader = std::function<std::optional<std::string>(std::string_view specifier)>;
std::optional<Result<ConfigModule>> read_config_module(const fs::path& path);
Result<ConfigModule> parse_config_module(std::string_view text, const ModuleReader& modules = {});
// The text of the module a specifier names from `folder`: "./env" is env.ts,
// env.js (and the other endings) or env/index.ts there; none for a package,
// or a path that leaves the folder.
std::optional<std::string> read_local_module(const fs::path& folder, std::string_view specifier);
struct Acc;
// A project file's path as the person sees it: `file` inside the folder
// `rel` (relative to the detected folder; empty for it).
std::string shown_in(std::string_view rel, std::string_view file);
// The text of `file` in `folder`, none when it is not there. One that is
// there but cannot be read (a link, too large, not UTF-8) gets the note
// "{rel/file} could not be read ({why}), so {left_out}." and gives none.
std::optional<std::string> read_noted(Acc& acc, const fs::path& folder, std::string_view rel, std::string_view file,
                                      std::string_view left_out);
// Tables become objects; dates and times their TOML text. For reading only.
std::optional<json::Value> read_toml(const fs::path& path);
// The text at a path of keys in a parsed file; null when absent or not text.
const std::string* text_at(const json::Value& v, std::initializer_list<std::string_view> keys);

// The text without "//" line comments and "/* */" block comments outside
// strings; an unterminated block comment runs to the end.
std::string strip_json_comments(std::string_view text);
std::optional<json::Value> parse_jsonc(std::string_view text);
std::optional<json::Value> parse_toml(std::string_view text);

// ---- Text lookups ----
// A shell line's commands, each as its words, split as the shell splits them
// (quotes removed) at "&&", "||", "|", "&", ";" and line ends, an empty one
// where two separators meet; nothing is expanded. Never empty.
std::vector<std::vector<std::string>> shell_commands(std::string_view line);
// The first non-empty value of a top-level "key:" line, without quotes.
std::optional<std::string> yaml_top(std::string_view text, std::string_view key);
// The quoted value after a key in a Gradle script: `key "v"`, `key = 'v'`, `key("v")`.
std::optional<std::string> gradle_value(std::string_view text, std::string_view key);
// The smallest stem (byte order) of the folder's entries with that extension.
std::optional<std::string> first_with_ext(const fs::path& folder, std::string_view ext);
// "*", "?", "[" and "]" each between square brackets.
std::string glob_escape(std::string_view text);
// Whether an output pattern can match more than one name: a "*", a "?" or a
// class other than one character `glob_escape` put between brackets.
bool has_wildcard(std::string_view pattern);
// The pattern below a folder relative to the detected folder.
std::string out(std::string_view folder, std::string_view pattern);

// ---- Targets and tools ----
// Enabled; `requires` is the extra requirements, then each command's
// program, without paths and repeats.
model::Target target(std::string id, std::string name, model::Platform platform, model::Stack stack,
                     std::vector<model::CommandSpec> build, std::vector<std::string> outputs,
                     std::vector<std::string> extra_requires = {});
// Needs the system `word` ("host:{word}" first) and starts switched off.
model::Target off_host(model::Target t, std::string_view word);
// The note of an app built for all three systems: which of its builds start
// switched off on `host`, the machine detection runs on.
std::string other_systems_note(model::Host host);
// A key of "dependencies", "devDependencies", "peerDependencies" or "optionalDependencies".
bool has_dep(const json::Value& manifest, std::string_view name);
// An executable regular file of that name on the quick PATH; never starts the login shell.
bool on_path(std::string_view tool);
// `uv build`, `pipx run build` or `python3 -m build`.
model::CommandSpec python_build_command(const fs::path& folder);

}  // namespace pl::detect::stacks
