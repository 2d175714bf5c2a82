#pragma once
// Regular expressions of the build-log diagnosis: each compiled once per
// process on first use (UTF, Unicode classes, "$" only at the very end, JIT
// when available), matched with a match and depth limit. A pattern that does
// not compile never matches; a match that hits a limit counts as none.

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/regex.hpp"

namespace pl::build {

class Pattern {
 public:
  constexpr explicit Pattern(std::string_view source) : source_(source) {}
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  std::string_view source() const { return source_; }
  // The compiled form, or null when it does not compile.
  const regex::Regex* compiled() const;

 private:
  std::string_view source_;
  mutable std::once_flag once_;
  mutable std::optional<regex::Regex> compiled_;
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

// The patterns of the diagnosis, one per kind of log line.
namespace pat {
extern const Pattern ANDROID_SIGNING;
extern const Pattern ANY_LOC;
extern const Pattern CMD_NOT_FOUND;
extern const Pattern CMD_NOT_FOUND_ZSH;
extern const Pattern COMPILER;
extern const Pattern DART;
extern const Pattern DOCKER_SOLVE;
extern const Pattern DYLD_FROM;
extern const Pattern DYLD_MISSING;
extern const Pattern ENV_MISSING_A;
extern const Pattern ENV_MISSING_B;
extern const Pattern ENV_NO_SUCH;
extern const Pattern ESBUILD;
extern const Pattern ESBUILD_LOC;
extern const Pattern ESLINT_FILE;
extern const Pattern ESLINT_ROW;
extern const Pattern GO_LOC;
extern const Pattern GO_TOOL;
extern const Pattern GRADLE_RESOLVE_ALL;
extern const Pattern GRADLE_WRONG;
extern const Pattern KOTLIN;
extern const Pattern KOTLIN_OLD;
extern const Pattern MODULE_NOT_FOUND;
extern const Pattern NETWORK;
extern const Pattern NEXT_LOC;
extern const Pattern NEXT_PRERENDER;
extern const Pattern NEXT_TYPE;
extern const Pattern NO_SERDE_JSON;
extern const Pattern NPM;
extern const Pattern NPM_SCRIPT;
extern const Pattern PNPM;
extern const Pattern PY_EXTERNALLY_MANAGED;
extern const Pattern PY_FILE;
extern const Pattern PY_MODULE_ERR;
extern const Pattern PY_NO_MODULE;
extern const Pattern PY_TRACE;
extern const Pattern RUST_HEAD;
extern const Pattern RUST_LOC;
extern const Pattern RUST_NO_TARGET;
extern const Pattern SIGNING;
extern const Pattern TAURI_NO_ASSETS;
extern const Pattern TSC;
extern const Pattern TSC_PRETTY;
extern const Pattern VITE_PLUGIN;
extern const Pattern VITE_RESOLVE;
extern const Pattern WEBPACK;
extern const Pattern XCODE_CONTAINER;
extern const Pattern XCODE_SELECT;
extern const Pattern XCODEBUILD;
extern const Pattern YARN;
}  // namespace pat

struct NamedPattern {
  std::string_view name;
  const Pattern* pattern;
};
// Every pattern of the diagnosis with its name.
std::span<const NamedPattern> registry();

}  // namespace pl::build
