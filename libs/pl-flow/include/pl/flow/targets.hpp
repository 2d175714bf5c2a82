#pragma once
// A product's build targets as the person edits them: a build command of
// their own, changes to a target, switching it on or off, removing it. Every
// front end goes through these, so the rules and sentences are the same
// everywhere. A change runs on the product as stored under the library locks;
// a refused change saves nothing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/host.hpp"
#include "pl/model/command.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/model/target.hpp"

namespace pl::store {
class Store;
}

namespace pl::flow::targets {

struct NewTarget {
  std::string run;     // the command line
  std::string folder;  // empty: the product folder
  std::vector<std::string> outputs;
  std::optional<std::string> name;
  std::optional<model::Platform> platform;  // none: guessed from the outputs
  // The window's own naming: a blank name is the command's program
  // (name_after_program) with the first free number when another target has
  // it ("make app 2"). Without it a blank name is "Custom build". A typed
  // name another target has (trimmed, ignoring case) is refused either way.
  bool own_name = false;
};

// Absent fields leave that part of the target as it is.
struct TargetChange {
  std::optional<std::string> name;
  std::optional<std::string> run;
  std::optional<std::string> folder;
  std::optional<std::vector<std::string>> outputs;
  std::optional<bool> enabled;
  std::optional<model::Platform> platform;
};

// The product as saved and the target as it stands after the change.
struct Saved {
  model::Product product;
  model::Target target;
};

// What one target may hold, so a target from an agent or a file stays
// something a person can read before approving it: each name, folder,
// output and word of a command at most kMaxTextBytes, at most kMaxOutputs
// outputs, the whole command line (or all the words of a target's
// commands) at most kMaxRunBytes, and no control text anywhere.
inline constexpr size_t kMaxTextBytes = 4096;
inline constexpr size_t kMaxOutputs = 256;
inline constexpr size_t kMaxRunBytes = 65536;

// The texts of a request as typed, checked before anything is read or saved;
// each refusal is one sentence naming the field and the character or limit.
Status check_request(const NewTarget& request);
Status check_change(const TargetChange& change);
// Commands as stored (parsed from a typed line, or from a setup file): each
// program, argument, folder and variable within the limits above.
Status check_commands(const std::vector<model::CommandSpec>& commands);
// A whole target as it would be stored: its name, outputs and commands.
Status check_target(std::string_view name, const std::vector<model::CommandSpec>& commands,
                    const std::vector<std::string>& outputs);

Result<Saved> add_target(const store::Store& store, std::string_view product_id, const NewTarget& request);
Result<Saved> edit_target(const store::Store& store, std::string_view product_id, std::string_view key,
                          const TargetChange& change);
// edit_target with only the switch.
Result<Saved> set_enabled(const store::Store& store, std::string_view product_id, std::string_view key, bool on);
// Removes every target with the found target's id; the last one may go too.
Result<model::Product> remove_target(const store::Store& store, std::string_view product_id, std::string_view key);

// The first target whose id is the key exactly or whose name is it in any
// ASCII case; "not found: target {key} of {product}. Targets: {ids}" else.
Result<model::Target> find(const model::Product& product, std::string_view key);
Status ensure_target(const model::Product& product, std::string_view key);

// Asked before turning a target on: the sentence naming the build of the
// same pair that the change will turn off; none when nothing goes off.
std::optional<std::string> exclusive_note(const model::Product& product, std::string_view key, bool turning_on);
// The id of the switched-on partner of `id` (macos-app and macos-universal,
// cli and cli-universal, each with the same "-" suffix), if there is one.
std::optional<std::string> turned_off_by(const std::vector<model::Target>& targets, std::string_view id);
// The other system the target must be built on ("Windows", "Linux", "macOS"),
// if the machine Portlark runs on (or `host`) cannot build it.
std::optional<std::string> off_host_of(const model::Target& target);
std::optional<std::string> off_host_of(const model::Target& target, model::Host host);

// A platform word in any case ("macOS", "website", "command line").
Result<model::Platform> parse_platform(std::string_view word);
// `web` when an output under out, www, dist, site, build, _site or public is
// a folder or not there yet; else `package`.
model::Platform guess_platform(const std::filesystem::path& folder, const std::vector<std::string>& outputs);
// A typed command line as commands that run without a shell: "&&" joins
// commands, quotes and backslashes as a shell reads them, every other shell
// feature refused.
Result<std::vector<model::CommandSpec>> parse_run(std::string_view line, std::string_view folder);
// The folder trimmed and without trailing "/"; refused when it leaves the product.
Result<std::string> check_folder(std::string_view folder);
// The outputs trimmed and without leading "./", blank ones dropped; the first
// one that leaves the product is refused.
Result<std::vector<std::string>> check_outputs(const std::vector<std::string>& outputs);
// The program names the commands need, in order, once each; paths left out.
std::vector<std::string> requires_(const std::vector<model::CommandSpec>& commands);
// A name for a command after its program: the program (a path's last part)
// and the words after it up to the first option or path, three words at
// most: "npm run build", "make app", "cargo build".
std::string name_after_program(const std::vector<model::CommandSpec>& commands);
// The name, or with " 2", " 3", ... the first one no target has (names
// compared without ASCII case).
std::string unique_name(const std::vector<model::Target>& targets, std::string_view name);
// The slug of the name ("custom" for a name with nothing to slug), with "-2",
// "-3", ... until no target has it.
std::string unique_id(const std::vector<model::Target>& targets, std::string_view name);

// What to do when the product has no build command, naming the portlark
// command (or, for an agent, the MCP tool) that adds one.
std::string no_target_advice(const model::Product& product, bool for_agent);

}  // namespace pl::flow::targets
