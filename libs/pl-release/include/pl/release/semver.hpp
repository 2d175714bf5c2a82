#pragma once
// Semantic versions (SemVer 2.0.0): strict parsing, precedence, bumps and the
// bump that a change log calls for.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/platform.hpp"

namespace pl::release::changelog {
struct Changelog;
}

namespace pl::release::semver {

// A dot-separated list of identifiers, held as its text; empty for none.
// Prerelease identifiers: numeric ones (no leading zeros) rank by value and
// below alphanumeric ones, alphanumeric ones by ASCII order, and a longer list
// above its own prefix. Build metadata ranks the same way.
struct Identifiers {
  std::string text;
  bool empty() const { return text.empty(); }
  friend bool operator==(const Identifiers&, const Identifiers&) = default;
};
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b);

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  Identifiers pre;    // after "-"
  Identifiers build;  // after "+"

  // "1.2.3-beta.1+build.5"
  std::string str() const;
  friend bool operator==(const Version&, const Version&) = default;
  // Precedence, then build metadata when everything else is equal.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// White space around and one leading "v" or "V" allowed; otherwise strict.
// Fails with "`{text}` is not a version like 1.2.3", the text as given.
Result<Version> parse(std::string_view text);
// A stored product or release version read as its release form, for ordering
// and comparing versions kept as written: a short marketing version ("0.99",
// "4", with what parse allows around it) with the missing fields 0, any other
// text as parse reads it.
Result<Version> parse_release_form(std::string_view text);
// A prerelease part ("" for none); fails with "bad prerelease `{}`: {}".
Result<Identifiers> pre(std::string_view text);

// The kind of version raise; a prerelease bump names its channel.
struct Bump {
  enum Kind : uint8_t { major, minor, patch, prerelease };
  Kind kind = patch;
  model::Channel channel = model::Channel::stable;  // prerelease only

  static Bump on(model::Channel c) { return Bump{prerelease, c}; }
  friend bool operator==(const Bump&, const Bump&) = default;
};

// "major", "minor", "patch", or "beta" and "alpha" for a prerelease bump on
// that channel; none for any other word.
std::optional<Bump> bump_named(std::string_view word);

// Refuses a prerelease bump on the stable channel, which has no prerelease
// versions; any other bump passes.
Status check_bump(Bump how);
// The version raised; build metadata is dropped and a leading "v" is not kept.
Result<std::string> bump(std::string_view version, Bump how);

// "1 fix", "3 fixes".
std::string counted(uint64_t n, std::string_view singular, std::string_view plural);

struct Suggestion {
  std::string version;
  std::string reason;
  Bump bump;
  // "1.3.0 (minor: 2 features)"
  std::string line() const;
  friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

// The bump the commits call for, or none (first release, unreadable version,
// too few conventional commits).
std::optional<Suggestion> suggest_bump(const changelog::Changelog& log, std::string_view current);
// Why a log gives no suggestion, so a release falls back to a patch:
// "patch: no commits since v1.0.1", "patch: 2 of 3 commits since v1.0.1 are
// not Conventional Commits ("update readme")...". None for a first release,
// a version that does not read, or a log that gives a suggestion.
std::optional<std::string> why_patch(const changelog::Changelog& log, std::string_view current);

}  // namespace pl::release::semver

namespace pl::release {
using semver::Bump;
using semver::Suggestion;
}  // namespace pl::release

// "major", "minor", "patch" or {"prerelease": "beta"}; {"major": null} also
// reads as major, a bare "prerelease" is refused.
template <>
struct pl::json::Codec<pl::release::semver::Bump> {
  static Status read(In in, pl::release::semver::Bump& out);
  static void write(Writer& w, const pl::release::semver::Bump& b);
  static Value to_value(const pl::release::semver::Bump& b);
};

template <>
struct pl::json::Record<pl::release::semver::Suggestion> {
  using T = pl::release::semver::Suggestion;
  static constexpr std::string_view name = "Suggestion";
  static constexpr auto fields =
      std::make_tuple(Field<&T::version>{"version", Need::Required}, Field<&T::reason>{"reason", Need::Required},
                      Field<&T::bump>{"bump", Need::Required});
};
