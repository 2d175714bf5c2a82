#pragma once
// The person's own publish (and rollback) commands: a settings text with one
// command per line, run without any shell. This module turns the text into
// commands, checks and fills the placeholders that stand for the release, checks
// the names of variables whose values come from the secret store, and names the
// secret-store accounts of those variables.
//
// Refusals are finished English sentences (`Checked`); callers put them into
// their own message. Nothing here changes any state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/command.hpp"

namespace pl::own_command {

namespace fs = std::filesystem;

inline constexpr size_t kMaxTextBytes = 20000;
inline constexpr size_t kMaxCommands = 50;
inline constexpr size_t kMaxVariables = 30;
inline constexpr size_t kMaxVariableBytes = 64;

// What the placeholders stand for in one run.
struct Values {
  std::string version;
  std::string tag;
  std::string product;
  std::optional<std::string> files;  // the folder of packaged files, when the run has files
  std::optional<std::string> notes;  // the release notes file, when there are notes
};

// The commands of the text in line order; the empty text gives none.
Checked<std::vector<model::CommandSpec>> parse_commands(std::string_view text);
// The command ready to run: placeholders filled, the program resolved against
// the home folder ("~/...") or `base` (a relative path with a slash).
Checked<model::CommandSpec> fill(const model::CommandSpec& command, const Values& values, const fs::path& base);
// Whether any argument of any command holds the placeholder `name` (without braces).
bool uses(const std::vector<model::CommandSpec>& commands, std::string_view name);

// The accepted variable names of a list split by white space or commas, in
// first-seen order without repeats.
Checked<std::vector<std::string>> env_names(std::string_view text);
// "command:{scope}.{name}"
std::string env_account(std::string_view scope, std::string_view name);
// "command:{name}", the form of destinations made before scopes.
std::string legacy_env_account(std::string_view name);
// env_account with a non-empty scope, else legacy_env_account.
std::string account_for(std::optional<std::string_view> scope, std::string_view name);
// "{product_id}.{12 hex digits}", fresh each call.
std::string new_scope(std::string_view product_id);
// Whether `scope` is exactly the product's id, a full stop and 12 hex digits.
bool is_scope_of(std::string_view scope, std::string_view product_id);

// Building blocks, exposed for their tests.

// One part of an argument: literal text, or a placeholder name (without braces).
struct Piece {
  bool placeholder = false;
  std::string text;
  bool operator==(const Piece&) const = default;
};
// One trimmed line into words, with quotes and backslashes as a shell reads them.
Checked<std::vector<std::string>> split_words(std::string_view line);
std::vector<Piece> pieces(std::string_view argument);
// One or more of A-Z, a-z, 0-9 and _, not starting with a digit.
bool is_name(std::string_view text);
Checked<void> check_placeholders(const model::CommandSpec& command);
std::string unknown(std::string_view name);
Checked<void> check_value(std::string_view name, std::string_view value);

}  // namespace pl::own_command
