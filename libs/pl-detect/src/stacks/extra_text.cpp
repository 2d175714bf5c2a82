// Pattern captures and the YAML title lookup the further stacks share.
#include <memory>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "pl/detect/stacks/extra.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks::extra {

namespace {

using Code = std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>;
using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

Code compile(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                            &code, &offset, nullptr),
              &pcre2_code_free);
}

struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool set = false;
};
struct Found {
  Span whole;
  Span group1;
};

// Calls f with every match left to right, none overlapping. A subject that is
// not UTF-8 has no match.
template <class F>
void each_match(const pcre2_code* re, std::string_view text, F f) {
  MatchData md(pcre2_match_data_create_from_pattern(re, nullptr), &pcre2_match_data_free);
  if (!md) return;
  size_t from = 0;
  bool checked = false;
  while (from <= text.size()) {
    int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                         checked ? PCRE2_NO_UTF_CHECK : 0, md.get(), nullptr);
    if (rc <= 0) return;
    checked = true;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    Found m;
    m.whole = {ov[0], ov[1], true};
    if (rc > 1 && ov[2] != PCRE2_UNSET) m.group1 = {ov[2], ov[3], true};
    if (!f(m)) return;
    from = m.whole.end;
    if (m.whole.end == m.whole.begin) {
      // An empty match: step over one whole character.
      if (from == text.size()) return;
      ++from;
      while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    }
  }
}

std::string_view span_text(std::string_view text, const Span& s) { return text.substr(s.begin, s.end - s.begin); }

}  // namespace

std::optional<std::string> capture(std::string_view pattern, std::string_view text) {
  Code re = compile(pattern);
  if (!re) return std::nullopt;
  std::optional<std::string> found;
  each_match(re.get(), text, [&](const Found& m) {
    if (!m.group1.set) return false;
    std::string_view v = text::trim_unicode(span_text(text, m.group1));
    if (!v.empty()) found = std::string(v);
    return false;  // only the first match counts
  });
  return found;
}

std::vector<std::string> capture_all(std::string_view pattern, std::string_view text) {
  std::vector<std::string> all;
  Code re = compile(pattern);
  if (!re) return all;
  each_match(re.get(), text, [&](const Found& m) {
    all.emplace_back(m.group1.set ? span_text(text, m.group1) : std::string_view());
    return true;
  });
  return all;
}

std::string remove_all(std::string_view pattern, std::string_view text) {
  Code re = compile(pattern);
  if (!re) return std::string(text);
  std::string kept;
  size_t last = 0;
  each_match(re.get(), text, [&](const Found& m) {
    kept.append(text.substr(last, m.whole.begin - last));
    last = m.whole.end;
    return true;
  });
  kept.append(text.substr(last));
  return kept;
}

std::optional<std::string> yaml_value(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("title:")) {
      std::string_view v = text::trim_unicode(line.substr(6));
      while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
      v = text::trim_unicode(v);
      if (!v.empty()) return std::string(v);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace pl::detect::stacks::extra
