#pragma once
// Agents' own configuration files: finding where a write lands, one backup per
// run, writes through a temporary file that keep the file's mode, and putting
// one MCP server entry into (or out of) JSON, TOML and YAML files without
// touching any other byte.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "tovik/table.hpp"

namespace tovik::config {

namespace fs = std::filesystem;

// The fields wanted in an entry, in the order they are set; none means removal.
using Fields = table::Fields;
using Wanted = std::optional<Fields>;

// Where reading or writing `path` really lands (links followed, at most 16).
fs::path real(const fs::path& path);
// The path with ".tovik.bak" appended to its name.
fs::path backup_path(const fs::path& path);
// Copies the file to its backup path at this run's first call for it, when it is a regular file.
pl::Status backup(const fs::path& path);
// Drops the backup, so a later change of this run makes a fresh one.
void forget_backup(const fs::path& path);
// Replaces the real file through a temporary file beside it, keeping its permission bits.
pl::Status write_keeping_mode(const fs::path& path, std::string_view bytes);

// Any format read into one JSON value with objects sorted by key; blank text is `{}`.
pl::Result<pl::json::Value> parse(table::Format format, std::string_view text);
// The new text with the entry set or removed, read back and checked.
pl::Result<std::string> edit(table::Format format, std::string_view key, std::string_view name,
                             std::string_view text, const Wanted& fields);
// Edits the file on disk; true when it was rewritten.
pl::Result<bool> apply(const fs::path& path, table::Format format, std::string_view key, std::string_view name,
                       const Wanted& fields);
// Checks that only our entry changed and that it holds what was wanted.
pl::Status verify(table::Format format, std::string_view key, std::string_view name, const pl::json::Value& before,
                  std::string_view after_text, const Wanted& fields);

// A value's compact JSON with DEL escaped too, which JSON leaves raw but TOML
// and YAML strings refuse: JSON, TOML and YAML all read it as the same value.
std::string quoted(const pl::json::Value& value);

pl::Result<std::string> edit_json(std::string_view text, std::string_view key, std::string_view name,
                                  const Wanted& fields);
pl::Result<std::string> edit_toml(std::string_view text, std::string_view key, std::string_view name,
                                  const Wanted& fields);
pl::Result<std::string> edit_yaml(std::string_view text, std::string_view key, std::string_view name,
                                  const Wanted& fields);

// The YAML line editor's pieces.
bool starts_key(std::string_view line, std::string_view key);
std::vector<std::string> yaml_block(std::string_view name, const Fields& fields, size_t indent, size_t step);
std::string yaml_header(std::string_view line, std::string_view key, std::string_view value);
size_t yaml_end(const std::vector<std::string>& lines, size_t start, size_t indent, size_t limit);
// The entries a person adds by hand when the file cannot be edited.
std::string yaml_by_hand(std::string_view key, const std::vector<std::pair<std::string, Fields>>& servers);

}  // namespace tovik::config
