/*
 * Reads GitLab host names from text and settings, and picks the glab program to start.
 */
#include "pl/publish/kinds/gitlab.hpp"

#include <algorithm>
#include <cstdlib>

#include "pl/base/text.hpp"
#include "pl/publish/common.hpp"

namespace pl::publish::gitlab {

namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string glab_program() {
  const char* v = std::getenv("PORTLARK_GLAB");
  if (v && text::is_utf8(v) && !text::trim_unicode(v).empty()) return v;
  return "glab";
}

std::optional<std::string> host_of(std::string_view text) {
  std::string_view t = text::trim_unicode(text);
  if (auto scheme = t.find("://"); scheme != std::string_view::npos) {
    std::string_view word = t.substr(0, scheme);
    if (!text::eq_ignore_ascii_case(word, "http") && !text::eq_ignore_ascii_case(word, "https")) return std::nullopt;
    t = t.substr(scheme + 3);
  }
  while (t.ends_with('/')) t.remove_suffix(1);
  bool chars = std::all_of(t.begin(), t.end(), [](char c) { return alnum(c) || c == '.' || c == '-' || c == ':'; });
  // Asks for at least one letter or digit, so "..." is refused.
  if (t.empty() || !chars || std::none_of(t.begin(), t.end(), alnum)) return std::nullopt;
  return std::string(t);
}

// Lenient beside host_of: it drops whatever scheme is there and the trailing slashes, but checks
// no characters and does not trim.
std::optional<std::string> host_name(const model::DestinationConfig& config) {
  auto value = common::opt(config, "host");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (auto scheme = v.find("://"); scheme != std::string_view::npos) v = v.substr(scheme + 3);
  while (v.ends_with('/')) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace pl::publish::gitlab
