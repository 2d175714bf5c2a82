#pragma once
// `portlark accounts`: the keys destinations read from the secret store, by
// name only, and the ways to change them. A value never comes from the
// command line: it is typed at a hidden prompt or piped in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/pick.hpp"

namespace pl::secrets {
class Secrets;
}

namespace pl::cli::accounts_cmd {

struct KeyRow {
  std::string key;
  std::string label;
  std::vector<std::string> used_by;  // kind names, registry order
  std::vector<std::string> stored;   // "default" first, then profiles in byte order
  std::optional<int64_t> saved_at;   // of the default account
  // Listed in the index but holding no value where values live (the keyring
  // changed, an item was removed outside Portlark); same order as `stored`.
  std::vector<std::string> missing = {};
  // Stored accounts whose service refused the key (at a check or a publish),
  // with the sentence it was refused with, in the order of `stored`.
  std::vector<std::pair<std::string, std::string>> refused = {};
};

struct Rows {
  std::vector<KeyRow> rows;
  std::vector<std::string> others;  // stored names no destination reads, byte order
  std::vector<std::string> others_missing = {};  // of those, the ones listed but missing
  // Why the values were not checked: the secret store's sentence when no
  // keyring answers; the rows then say what the index lists.
  std::optional<std::string> unchecked = {};
  // Where the values live, as `missing` is said: "the keyring", or the file.
  std::string place = "the keyring";
};

// The index's names, each looked up quietly where values live (no prompt).
Rows rows(secrets::Secrets& secrets);
// The same for the given kinds instead of the registry's.
Rows rows(const std::vector<publish::DestinationInfo>& kinds, secrets::Secrets& secrets);
// The list's text, every line ended; `now` in Unix seconds.
std::string render(const Rows& rows, int64_t now);
json::Value rows_json(const Rows& rows, int64_t now);

// The checked account name of a key with an optional --account.
Result<std::string> account_name(std::string_view key, std::optional<std::string_view> account);
Result<std::string> store(secrets::Secrets& secrets, std::string_view key, std::optional<std::string_view> account,
                          std::string_view value);
Result<std::string> store_file(secrets::Secrets& secrets, std::string_view key,
                               std::optional<std::string_view> account, const std::filesystem::path& file);
Result<std::string> remove(secrets::Secrets& secrets, std::string_view key, std::optional<std::string_view> account);
// A hidden prompt at a terminal, else one line from the pipe.
Result<std::string> read_from_stdin(std::string_view label);
Status refuse_file_key_without_file(std::string_view account);
std::optional<std::string> unknown_key_note(const secrets::Secrets& secrets, std::string_view account);
// The same against the given rows.
std::optional<std::string> unknown_key_note(const std::vector<KeyRow>& rows, std::string_view account);
// Levenshtein distance over Unicode characters.
size_t distance(std::string_view a, std::string_view b);
std::string render_choices(const std::vector<publish::pick::Choice>& choices, std::string_view service);
// The text of `accounts find` for the service word.
Result<std::string> find(secrets::Secrets& secrets, std::string_view service, std::optional<std::string_view> account);

}  // namespace pl::cli::accounts_cmd
