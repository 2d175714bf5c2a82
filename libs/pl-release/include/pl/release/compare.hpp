#pragma once
// Comparing two release records: how the version moved, the days between
// them, each file's change, the total size change and whether the notes changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/model/platform.hpp"
#include "pl/release/history.hpp"

namespace pl::release::compare {

enum class VersionChange : uint8_t { major, minor, patch, prerelease, same, downgrade, unknown };
enum class ArtifactStatus : uint8_t { added, removed, changed, same };

struct ArtifactChange {
  std::string name;  // the file name
  model::Platform platform = model::Platform::mac_o_s;
  std::string kind;
  ArtifactStatus status = ArtifactStatus::same;
  std::optional<uint64_t> before;  // none: new file
  std::optional<uint64_t> after;   // none: removed file
  friend bool operator==(const ArtifactChange&, const ArtifactChange&) = default;
};

struct ReleaseDiff {
  std::string from, to;
  VersionChange change = VersionChange::unknown;
  model::Channel from_channel = model::Channel::stable;
  model::Channel to_channel = model::Channel::stable;
  std::optional<int64_t> days_apart;  // none when either time does not parse
  std::vector<ArtifactChange> artifacts;
  int64_t size_delta = 0;
  bool notes_changed = false;
  friend bool operator==(const ReleaseDiff&, const ReleaseDiff&) = default;
};

// Never fails: unreadable versions and times give "unknown" and null.
ReleaseDiff compare(const Release& from, const Release& to);
// The last component as UTF-8 (invalid bytes replaced); the whole path when it
// has none (a root, or ending in "..").
std::string file_name(const std::filesystem::path& path);

}  // namespace pl::release::compare

namespace pl::release {
using compare::ReleaseDiff;
}

template <>
struct pl::json::Enum<pl::release::compare::VersionChange> {
  static constexpr std::string_view names[] = {"major", "minor", "patch", "prerelease", "same", "downgrade", "unknown"};
};
template <>
struct pl::json::Enum<pl::release::compare::ArtifactStatus> {
  static constexpr std::string_view names[] = {"added", "removed", "changed", "same"};
};
template <>
struct pl::json::Record<pl::release::compare::ArtifactChange> {
  using T = pl::release::compare::ArtifactChange;
  static constexpr std::string_view name = "ArtifactChange";
  static constexpr auto fields = std::make_tuple(
      Field<&T::name>{"name", Need::Required}, Field<&T::platform>{"platform", Need::Required},
      Field<&T::kind>{"kind", Need::Required}, Field<&T::status>{"status", Need::Required},
      Field<&T::before>{"before", Need::Optional, Emit::NullIfAbsent},
      Field<&T::after>{"after", Need::Optional, Emit::NullIfAbsent});
};
template <>
struct pl::json::Record<pl::release::compare::ReleaseDiff> {
  using T = pl::release::compare::ReleaseDiff;
  static constexpr std::string_view name = "ReleaseDiff";
  static constexpr auto fields = std::make_tuple(
      Field<&T::from>{"from", Need::Required}, Field<&T::to>{"to", Need::Required},
      Field<&T::change>{"change", Need::Required}, Field<&T::from_channel>{"from_channel", Need::Required},
      Field<&T::to_channel>{"to_channel", Need::Required},
      Field<&T::days_apart>{"days_apart", Need::Optional, Emit::NullIfAbsent},
      Field<&T::artifacts>{"artifacts", Need::Required}, Field<&T::size_delta>{"size_delta", Need::Required},
      Field<&T::notes_changed>{"notes_changed", Need::Required});
};
