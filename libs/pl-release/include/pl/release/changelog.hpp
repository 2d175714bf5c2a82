#pragma once
// Change logs read from git history: the commits since a tag, a commit or the
// last release, each subject read as a conventional commit, and the Markdown
// release notes made from them. Every git command runs through the runner.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"

namespace pl::release::changelog {

namespace fs = std::filesystem;

// One commit.
struct Entry {
  std::string kind;  // "feat", "fix", ..., "breaking" or "other"
  std::optional<std::string> scope;
  std::string text;
  std::string hash;  // full
  std::optional<std::string> author;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The commits since a starting point, newest first.
struct Changelog {
  std::optional<std::string> from;  // none: the whole history
  std::string to;                   // short hash of HEAD; empty when unreadable
  std::vector<Entry> entries;
  bool first_release = false;
  friend bool operator==(const Changelog&, const Changelog&) = default;
};

// What a subject (and its body) says.
struct Subject {
  std::string kind;
  std::optional<std::string> scope;
  std::string text;
  friend bool operator==(const Subject&, const Subject&) = default;
};

// The commits since `start` (a tag or commit), or since the last tag with the
// prefix when none is given. The tags `passed_over` (a release's own tag, tags
// no release of the product made) never count as the last tag: the notes go
// back to the one before.
Result<Changelog> changelog_for(const fs::path& folder, std::optional<std::string_view> start,
                                std::string_view tag_prefix, std::span<const std::string> passed_over = {});
// The commits since the later of the last release's commit and the last tag.
Result<Changelog> changelog_since_release(const fs::path& folder, std::optional<std::string_view> release_commit,
                                          std::string_view tag_prefix, std::span<const std::string> passed_over = {});
// The newest tag reachable from HEAD that is the prefix followed by a digit,
// other than those `passed_over`.
std::optional<std::string> last_tag_with(const fs::path& folder, std::string_view tag_prefix,
                                         std::span<const std::string> passed_over = {});
// Every tag reachable from HEAD that is the prefix followed by a digit (bare
// numeric ones too for "v"); none when git cannot say.
std::vector<std::string> tags_with(const fs::path& folder, std::string_view tag_prefix);
bool is_ancestor(const fs::path& folder, std::string_view first, std::string_view second);
// "{start} is not a tag or commit here. {hint}" with the recent tags.
Error unknown_start(const fs::path& folder, std::string_view start);

Subject parse_subject(std::string_view subject, std::string_view body);
// Release notes; callers pass the version and the release date.
std::string render_markdown(const Changelog& log, std::string_view first_label, std::string_view second_label);
// The first character upper-cased (full Unicode mapping); the rest unchanged.
std::string capitalize(std::string_view text);
// A backslash before each "*", "?", "[" and "\" for git's pattern matching.
std::string glob_literal(std::string_view text);

// Splits the log output ("%H\x1f%an\x1f%s\x1f%b\x1e" per commit) into entries.
std::vector<Entry> parse_log(std::string_view output);

}  // namespace pl::release::changelog

namespace pl::release {
using changelog::Changelog;
using changelog::Entry;
}  // namespace pl::release

template <>
struct pl::json::Record<pl::release::changelog::Entry> {
  using T = pl::release::changelog::Entry;
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::make_tuple(
      Field<&T::kind>{"kind", Need::Required}, Field<&T::scope>{"scope", Need::Optional, Emit::NullIfAbsent},
      Field<&T::text>{"text", Need::Required}, Field<&T::hash>{"hash", Need::Required},
      Field<&T::author>{"author", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::release::changelog::Changelog> {
  using T = pl::release::changelog::Changelog;
  static constexpr std::string_view name = "Changelog";
  static constexpr auto fields = std::make_tuple(
      Field<&T::from>{"from", Need::Optional, Emit::NullIfAbsent}, Field<&T::to>{"to", Need::Required},
      Field<&T::entries>{"entries", Need::Required}, Field<&T::first_release>{"first_release", Need::Required});
};

template <>
struct pl::json::Record<pl::release::changelog::Subject> {
  using T = pl::release::changelog::Subject;
  static constexpr std::string_view name = "Subject";
  static constexpr auto fields = std::make_tuple(Field<&T::kind>{"kind", Need::Required},
                                                 Field<&T::scope>{"scope", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::text>{"text", Need::Required});
};
