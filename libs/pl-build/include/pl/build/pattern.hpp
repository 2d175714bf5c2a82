#pragma once
// Regular expressions of the build-log diagnosis: each compiled once per
// process on first use (UTF, Unicode classes, "$" only at the very end, JIT
// when available), matched with a match and depth limit. A pattern that does
// not compile never matches; a match that hits a limit counts as none.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pl::build {

class Pattern {
 public:
  constexpr explicit Pattern(std::string_view source) : source_(source) {}
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  std::string_view source() const { return source_; }
  // The compiled form (a pcre2_code), or null when it does not compile.
  const void* code() const;

 private:
  std::string_view source_;
  mutable std::once_flag once_;
  mutable const void* code_ = nullptr;
};

// Capture groups of the first match; [0] is the whole match, a group that
// did not take part is absent.
using Groups = std::vector<std::optional<std::string>>;

std::optional<Groups> cap(const Pattern& p, std::string_view text);
bool is_match(const Pattern& p, std::string_view text);
// Group n's text, or "" when it did not take part (or does not exist).
std::string g(const Groups& groups, size_t n);
// Group n's text, or nothing.
std::optional<std::string> opt(const Groups& groups, size_t n);

// The patterns of the whole-log rules.
namespace pat {
extern const Pattern NETWORK;
extern const Pattern GRADLE_RESOLVE_ALL;
extern const Pattern DYLD_MISSING;
extern const Pattern DYLD_FROM;
}  // namespace pat

}  // namespace pl::build
