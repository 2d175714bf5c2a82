#pragma once
// The one wrapper of the regular-expression engine (PCRE2): UTF and Unicode
// classes always on, JIT when the machine has it. Offsets are bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pl::regex {

struct Span {
  size_t begin = 0;
  size_t end = 0;
};
// Group 0 is the whole match; a group that took no part is none.
using Match = std::vector<std::optional<Span>>;

struct Options {
  // "$" matches only at the very end, never before a final newline.
  bool dollar_end_only = false;
  // A subject that is not UTF-8 is still searched (its bad bytes match
  // nothing); otherwise such a subject has no match.
  bool match_invalid_utf = false;
  // Bounds on one match, so a pathological subject cannot stall a caller; a
  // match that hits one counts as none. Zero leaves the engine's default.
  uint32_t match_limit = 0;
  uint32_t depth_limit = 0;
};

class Regex {
 public:
  // None when the pattern does not compile.
  static std::optional<Regex> compile(std::string_view pattern, const Options& options = {});

  // The first match starting at or after `from`. `checked` skips the UTF-8
  // check of a subject that an earlier call has checked.
  std::optional<Match> find(std::string_view text, size_t from = 0, bool checked = false) const;
  // The same, telling a search stopped by a bound of Options (`limited`)
  // from one that found nothing, for callers that must not read a stopped
  // search as "no match".
  struct Found {
    std::optional<Match> match;
    bool limited = false;
  };
  Found search(std::string_view text, size_t from = 0, bool checked = false) const;
  // Every match, left to right, none overlapping; an empty match steps over
  // one whole character.
  std::vector<Match> find_all(std::string_view text) const;
  // Every match (as find_all) replaced by `with`, taken literally.
  std::string replace_all(std::string_view text, std::string_view with) const;
  // The number of capture groups (group 0 not counted).
  uint32_t groups() const;

  struct Compiled;

 private:
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// The text of a span of the subject.
inline std::string_view text_of(std::string_view text, const Span& s) { return text.substr(s.begin, s.end - s.begin); }

}  // namespace pl::regex
