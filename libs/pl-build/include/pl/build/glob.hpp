#pragma once
// The project's one glob matcher, for the output patterns of build targets.
//
// Syntax, one path component at a time ("/" separates components):
//   *        any run of characters within one component, a leading "." too
//   ?        one character (a UTF-8 code point; a stray byte counts as one)
//   [abc]    one character of a class; ranges such as [a-z]; [!abc] negates;
//            a "]" right after "[" or "[!" belongs to the class, so [*], [?],
//            [[] and []] each match their character literally
//   **       as a whole component: zero or more folders; never enters a
//            symbolic link to a folder
// Matching is case-sensitive. An unclosed "[", a reversed range or a "**"
// inside a longer component makes the pattern invalid. A pattern ending in
// "/" matches folders only. Empty and "." components are skipped.
//
// `glob` never fails on the disk: folders that cannot be read give no matches.
// Results come in byte order of their paths, each once.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"

namespace pl::build::glob {

namespace fs = std::filesystem;

// A checked pattern.
class Pattern {
 public:
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  // Whether a path's text matches, component by component, without touching
  // the disk (a "**" matches any number of components here).
  bool matches(std::string_view path) const;
  // The paths on disk that match.
  std::vector<fs::path> expand() const;

 private:
  friend Result<Pattern> compile(std::string_view text);
  Pattern();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The pattern, or a sentence saying why it is not one.
Result<Pattern> compile(std::string_view text);
// The matching paths; an invalid pattern matches nothing.
std::vector<fs::path> glob(std::string_view pattern);

}  // namespace pl::build::glob
