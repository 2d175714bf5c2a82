#pragma once
// What the JavaScript web recognisers share: the manifest's facts, the build
// commands and the web target.

#include <optional>
#include <string>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "pl/detect/stacks/acc.hpp"
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks::web {

// The member `key` of an object when it is text.
std::optional<std::string_view> text_member(const json::Value& v, std::string_view key);
// "scripts" holds a "build" member, of any type.
bool has_build_script(const json::Value& pkg);
// Whether a script's command runs the package's script `name`: the name
// stands alone in it ("npm run pack", "run-s lint pack"), not inside a longer one.
bool calls_script(std::string_view command, std::string_view name);
// The same asked of one command for many names (every script of a package):
// the command is read once, so each name costs one lookup. A name with
// characters no run of the command holds (a space, a "/") is looked for in
// the text, for the first 64 such names.
class ScriptCalls {
 public:
  explicit ScriptCalls(std::string_view command);
  bool calls(std::string_view name);

 private:
  std::string_view command_;
  std::unordered_set<std::string_view> runs_;
  int searches_left_ = 64;
};
// Whether the "build" script runs `text` (a tool's command, such as
// "web-ext"), itself or through the scripts it calls by name.
bool build_runs(const json::Value& pkg, std::string_view text);
// The stack, then the manifest's text "name" (rank 3), "description" and "version".
void facts(Acc& acc, const std::string& rel_dir, size_t depth, const json::Value& pkg, model::Stack stack);
// The install steps, then `{pm} run build` with a build script, else the tool
// through the package manager; the build runs in `rel_dir`.
std::vector<model::CommandSpec> commands(Acc& acc, const fs::path& folder, const std::string& rel_dir,
                                         const json::Value& pkg, std::string_view tool,
                                         std::vector<std::string> args);
// The target "web" needing node, its one output below `rel_dir`.
void add_target(Acc& acc, const std::string& rel_dir, std::string name, model::Platform platform, model::Stack stack,
                std::vector<model::CommandSpec> build, std::string_view output);

}  // namespace pl::detect::stacks::web
