// Pattern captures and the YAML title lookup the further stacks share.
#include "pl/base/regex.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/extra.hpp"

namespace pl::detect::stacks::extra {

// The pattern must have a group, since the result is group 1 with surrounding whitespace trimmed.
// A pattern that does not compile, no match, a group that took no part and a blank capture all
// give nullopt alike.
std::optional<std::string> capture(std::string_view pattern, std::string_view text) {
  auto re = regex::Regex::compile(pattern);
  if (!re) return std::nullopt;
  // Only the first match counts.
  auto m = re->find(text);
  if (!m || m->size() < 2 || !(*m)[1]) return std::nullopt;
  std::string_view v = text::trim_unicode(regex::text_of(text, *(*m)[1]));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// Adds one entry per match, with an empty string where group 1 is missing, so entries stay in step
// with matches. Unlike capture, it does not trim.
std::vector<std::string> capture_all(std::string_view pattern, std::string_view text) {
  std::vector<std::string> all;
  auto re = regex::Regex::compile(pattern);
  if (!re) return all;
  for (const auto& m : re->find_all(text))
    all.emplace_back(m.size() > 1 && m[1] ? regex::text_of(text, *m[1]) : std::string_view());
  return all;
}

// Copies the gaps between matches: removing "b+" from "abbc" appends "a", moves last to 3, then
// appends "c". A pattern that does not compile leaves the text whole.
std::string remove_all(std::string_view pattern, std::string_view text) {
  auto re = regex::Regex::compile(pattern);
  if (!re) return std::string(text);
  std::string kept;
  size_t last = 0;
  for (const auto& m : re->find_all(text)) {
    kept.append(text.substr(last, m[0]->begin - last));
    last = m[0]->end;
  }
  kept.append(text.substr(last));
  return kept;
}

// Only a "title:" at the very start of a line counts, so indented ones are passed over. A title
// left empty does not end the search.
std::optional<std::string> yaml_value(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("title:")) {
      std::string_view v = text::trim_unicode(line.substr(6));
      while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
      // Trims again because spaces may have stood inside the quotes.
      v = text::trim_unicode(v);
      if (!v.empty()) return std::string(v);
    }
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace pl::detect::stacks::extra
