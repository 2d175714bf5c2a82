#pragma once
// Build recipe approval: a target's build commands and everything they reach
// that decides what the build does (package.json scripts, task runners'
// project files, script files named in the arguments, the environment's plain
// variables) reduce to one SHA-256 hash. A build runs only once the person has
// approved that hash for the product; a changed command or reached script is a
// new hash and asks again, a change to other project code is not.
//
// Approved hashes live in "approved-recipes.json" in the store root, their
// seals (the store's decision key) in "approved-recipe-seals.json" beside it.
// Nothing is kept in memory; every check computes the recipe afresh.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/model/product.hpp"
#include "pl/model/target.hpp"

namespace pl {
class Context;
}

namespace pl::recipe {

namespace fs = std::filesystem;

// A package.json larger than this adds no script lines.
inline constexpr uintmax_t package_json_limit = 4 * 1024 * 1024;

struct Recipe {
  std::string hash;                  // 64 lowercase hexadecimal digits
  std::vector<std::string> scripts;  // script lines, command by command in build order
  bool operator==(const Recipe&) const = default;
};

// What identifies a build request; stored as its payload.
struct RequestKey {
  std::string target_id;
  std::optional<std::string> env;
  std::string hash;
};

// Approved hashes by product id, each list ascending and without repeats.
using Yeses = std::map<std::string, std::vector<std::string>>;

// The recipe of the target in the named environment (none: no variables). Never fails.
Recipe recipe(const model::Product& product, const model::Target& target, std::optional<std::string_view> env);

// The script lines of one command run in the project folder: package.json
// script lines first, then file lines, then the lines of a workspace walk.
std::vector<std::string> scripts_of(const fs::path& project, const model::CommandSpec& command);
// The package.json script lines that a package-manager command run in
// `folder` with these arguments reaches, sorted. A package.json that is not a
// plain file inside the project, is larger than 4 MiB or is not JSON adds none.
std::vector<std::string> npm_scripts(const fs::path& project, const fs::path& folder,
                                     std::span<const std::string> args);
// The simple commands of a package.json script's text as a shell splits it
// (quotes, backslashes, `&&`, `||`, `|`, `;`, `&`, parentheses and line
// ends), each with its leading variable settings (NAME=value) taken off;
// a shell's `-c` text is split in turn. A plain `cd DIR` gives the commands
// after it DIR as their cwd (joined to an earlier one). At most 256 commands.
std::vector<model::CommandSpec> script_commands(std::string_view text);
// Appends the file lines of every package.json and makefile under `folder`,
// down to `depth` levels below it (not into ".git", "target", "node_modules"
// or linked folders).
void every_script_file(const fs::path& project, const fs::path& folder, int depth, std::vector<std::string>& lines);
// "{relative path} (SHA-256 {digest})" for a plain file inside the project;
// none for anything missing, unreadable, special or outside.
std::optional<std::string> file_line(const fs::path& project, const fs::path& path);

// The value with every object's members in ascending byte order of keys, at any depth.
json::Value sorted(json::Value value);
// The SHA-256 of the compact text of the sorted value.
std::string hash_of(const json::Value& document);

// "approved-recipes.json" in the store root: by product id, the approved
// hashes, each list ascending; hashes are never removed. The version before
// wrote an object of hash to seal per product: it is read as its hashes and
// written back as lists.
fs::path yeses_path(const fs::path& store_root);
// "approved-recipe-seals.json" beside it: by product id, each approved hash's
// seal (the decision key of pl/approvals/seal.hpp). A listed hash counts only
// while its seal holds; one without a seal (an older library's yes, one added
// by hand) is asked again once.
fs::path seals_path(const fs::path& store_root);
// The approved hashes whose seals hold (empty when the file is missing), or
// the read or JSON error.
Result<Yeses> yeses(const Context& ctx);
// Records the hash as approved for the product, sealed. Concurrent approvals
// (threads or processes) never lose each other's hashes. A yes that cannot be
// sealed (the keyring does not answer) is not recorded.
Status allow_hash(const Context& ctx, std::string_view product_id, std::string_view hash);
// allow_hash of the product and the current recipe's hash; no request.
Status allow(const Context& ctx, const model::Product& product, const model::Target& target,
             std::optional<std::string_view> env);
// Whether the current recipe's hash is approved for the product; no when the
// approved hashes cannot be read. Always yes for a target without build
// commands: it runs nothing, so it asks nobody (and files no request).
bool is_allowed(const Context& ctx, const model::Product& product, const model::Target& target,
                std::optional<std::string_view> env);
// A build request that waits for the person's yes, and the sentence that
// names it (after why a listed recipe is not taken: no seal yet, another
// key's seal, a seal that cannot be checked).
struct Waiting {
  approvals::Approval request;
  std::string sentence;
};
// None when the build may run; otherwise files (or finds the waiting) build
// request. Fails with the filing error, or, when no keyring answers, with its
// sentence and no request: no yes could be sealed for it.
Result<std::optional<Waiting>> ask_yes(const Context& ctx, const model::Product& product, const model::Target& target,
                                       std::optional<std::string_view> env, approvals::Requester who);
// ask_yes, with a waiting request's sentence as the error.
Status ensure_allowed(const Context& ctx, const model::Product& product, const model::Target& target,
                      std::optional<std::string_view> env, approvals::Requester who);
// The first pending build request of the product whose payload equals the
// key, or a newly filed one with the recipe's plan.
Result<approvals::Approval> request(const Context& ctx, const model::Product& product, const model::Target& target,
                                    const Recipe& recipe, std::optional<std::string_view> env,
                                    approvals::Requester who);
// The plan shown with a build request.
approvals::Plan plan(const model::Product& product, const model::Target& target, const Recipe& recipe,
                     std::optional<std::string_view> env);

}  // namespace pl::recipe

template <>
struct pl::json::Record<pl::recipe::Recipe> {
  using T = pl::recipe::Recipe;
  static constexpr std::string_view name = "Recipe";
  static constexpr auto fields =
      std::make_tuple(Field<&T::hash>{"hash", Need::Required}, Field<&T::scripts>{"scripts", Need::Default});
};

template <>
struct pl::json::Record<pl::recipe::RequestKey> {
  using T = pl::recipe::RequestKey;
  static constexpr std::string_view name = "RequestKey";
  static constexpr auto fields = std::make_tuple(Field<&T::target_id>{"target_id", Need::Required},
                                                 Field<&T::env>{"env", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::hash>{"hash", Need::Required});
};
