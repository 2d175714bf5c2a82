/*
 * Describes how one release differs from another: the kind of version step, the days between them,
 * which artifacts were added, removed or altered, and the change in total size. compare drives the
 * work and leaves both releases untouched. Artifacts are paired through Key, where the release's
 * own version in a file name becomes a placeholder, so "app-1.0.dmg" and "app-1.1.dmg" meet.
 * Versions or dates that do not parse give "unknown" or an empty value, not an error.
 */
#include "pl/release/compare.hpp"

#include <limits>

#include "pl/base/dates.hpp"
#include "pl/base/replace.hpp"
#include "pl/release/semver.hpp"
#include "pl/base/text.hpp"

namespace pl::release::compare {

namespace {

VersionChange version_change(std::string_view from, std::string_view to) {
  auto a = semver::parse_release_form(from), b = semver::parse_release_form(to);
  if (!a || !b) return VersionChange::unknown;
  // Tested first, so the checks below see only equal versions or steps upward.
  if (*b < *a) return VersionChange::downgrade;
  if (*a == *b) return VersionChange::same;
  if (a->major != b->major) return VersionChange::major;
  if (a->minor != b->minor) return VersionChange::minor;
  if (a->patch != b->patch) return VersionChange::patch;
  // Left for versions with equal numbers that still differ, such as 1.0.0-beta.1 to 1.0.0.
  return VersionChange::prerelease;
}

std::optional<int64_t> days_between(std::string_view from, std::string_view to) {
  auto a = dates::parse_rfc3339(from), b = dates::parse_rfc3339(to);
  if (!a || !b) return std::nullopt;
  // Nanoseconds in 64 bits run out after about 292 years, hence the wide type. Fractions count:
  // one nanosecond short of a day is 0 days.
  __int128 ns = static_cast<__int128>(b->unix_seconds - a->unix_seconds) * 1'000'000'000 +
                (static_cast<int64_t>(b->nanos) - static_cast<int64_t>(a->nanos));
  // Whole days, truncated toward zero.
  return static_cast<int64_t>(ns / (static_cast<__int128>(86'400) * 1'000'000'000));
}

struct Key {
  std::string kind;
  model::Platform platform;
  std::string name;
  bool operator==(const Key&) const = default;
};

Key key_of(const model::Artifact& a, std::string_view version) {
  return Key{a.kind, a.platform, text::replace_all(file_name(a.path), version, "{version}")};
}

}  // namespace

// Takes the last part that is neither empty nor ".", so "out/app/" and "out/./app/." both give
// "app". For "/" or a path ending in ".." the whole path is returned.
std::string file_name(const std::filesystem::path& path) {
  std::string_view s = path.native();
  std::string_view last;
  while (!s.empty()) {
    size_t slash = s.find('/');
    std::string_view part = s.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return text::from_utf8_lossy(path.native());
  return text::from_utf8_lossy(last);
}

ReleaseDiff compare(const Release& from, const Release& to) {
  ReleaseDiff d;
  d.from = from.version;
  d.to = to.version;
  d.change = version_change(from.version, to.version);
  d.from_channel = from.channel;
  d.to_channel = to.channel;
  d.days_apart = days_between(from.created, to.created);

  std::vector<Key> from_keys;
  from_keys.reserve(from.artifacts.size());
  for (const auto& a : from.artifacts) from_keys.push_back(key_of(a, from.version));
  // Each old artifact can be paired once, so several with the same key are matched in order and
  // any surplus shows up as added or removed.
  std::vector<bool> matched(from.artifacts.size(), false);
  for (const auto& t : to.artifacts) {
    Key k = key_of(t, to.version);
    ArtifactChange c{file_name(t.path), t.platform, t.kind, ArtifactStatus::added, std::nullopt, t.size};
    for (size_t i = 0; i < from_keys.size(); ++i) {
      if (matched[i] || !(from_keys[i] == k)) continue;
      matched[i] = true;
      const auto& f = from.artifacts[i];
      // If either side lacks a digest, the size alone decides.
      bool same_digest = !f.sha256 || !t.sha256 || *f.sha256 == *t.sha256;
      c.status = f.size == t.size && same_digest ? ArtifactStatus::same : ArtifactStatus::changed;
      c.before = f.size;
      break;
    }
    d.artifacts.push_back(std::move(c));
  }
  // Whatever stayed unmatched is gone from the new release; these entries follow those of the new
  // artifacts.
  for (size_t i = 0; i < from.artifacts.size(); ++i) {
    if (matched[i]) continue;
    const auto& f = from.artifacts[i];
    d.artifacts.push_back(ArtifactChange{file_name(f.path), f.platform, f.kind, ArtifactStatus::removed, f.size,
                                         std::nullopt});
  }

  // Summed wide so that no total wraps; the difference saturates at the ends of 64 bits.
  unsigned __int128 before = 0, after = 0;
  for (const auto& a : from.artifacts) before += a.size;
  for (const auto& a : to.artifacts) after += a.size;
  __int128 delta = static_cast<__int128>(after) - static_cast<__int128>(before);
  constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  d.size_delta = delta < lo ? lo : delta > hi ? hi : static_cast<int64_t>(delta);

  d.notes_changed = text::trim_unicode(from.notes) != text::trim_unicode(to.notes);
  return d;
}

}  // namespace pl::release::compare
