/*
 * Builds diagnostics step by step: error creates one, and hint, at and sev each take it by value,
 * change it and return it, so calls can be nested. Titles are shortened on creation, while
 * messages are kept whole.
 */
#include "pl/build/diagnostic.hpp"

#include <charconv>

#include "pl/base/text.hpp"

namespace pl::build {

Diagnostic error(std::string tool, std::string_view title, std::string message) {
  Diagnostic d;
  d.tool = std::move(tool);
  d.title = short_(title);
  d.message = std::move(message);
  return d;
}

Diagnostic hint(Diagnostic d, std::string text) {
  d.hint = std::move(text);
  return d;
}

Diagnostic at(Diagnostic d, std::string_view file, std::optional<std::string_view> line) {
  std::string_view f = text::trim_unicode(file);
  constexpr std::string_view scheme = "file://";
  while (f.starts_with(scheme)) f.remove_prefix(scheme.size());
  // A blank file name leaves an earlier file in place, whereas the line is always replaced.
  if (!f.empty()) d.file = std::string(f);
  d.line.reset();
  if (line) {
    std::string_view l = *line;
    if (l.starts_with('+')) l.remove_prefix(1);
    uint32_t n = 0;
    // The whole text must be a number that fits 32 bits: "+12" gives 12, while "12a" or an
    // overflow gives no line.
    auto [end, ec] = std::from_chars(l.data(), l.data() + l.size(), n, 10);
    // from_chars takes no sign, so "-1" and "+-1" fail here too.
    if (!l.empty() && ec == std::errc() && end == l.data() + l.size()) d.line = n;
  }
  return d;
}

Diagnostic sev(Diagnostic d, std::string_view word) {
  std::string w = text::to_ascii_lower(word);
  if (!w.empty() && w.front() == 'w') d.severity = Severity::warning;
  return d;
}

std::string short_(std::string_view text) {
  std::string_view t = text::trim_unicode(text);
  size_t i = 0, count = 0, cut = 0;
  while (i < t.size()) {
    // Remembers where to cut so that the ellipsis still fits. With a limit of 5, "abcde" stays
    // whole and "abcdefg" becomes "abcd…".
    if (count == kTitleMax - 1) cut = i;
    text::decode_at(t, i);  // an invalid sequence counts as one character
    if (++count > kTitleMax) return std::string(t.substr(0, cut)) + "\u2026";
  }
  return std::string(t);
}

}  // namespace pl::build
