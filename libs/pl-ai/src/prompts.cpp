#include "pl/ai/prompts.hpp"

#include <set>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"

namespace pl::ai::prompts {

std::string store_prompt(const model::Product& product, std::optional<std::string_view> readme,
                         std::string_view store) {
  std::string out = fmt::format("Store: {}\nProduct name: {}\n", store, product.name);
  if (product.version) out += fmt::format("Version: {}\n", *product.version);
  if (product.summary) out += fmt::format("Summary: {}\n", *product.summary);
  if (!product.targets.empty()) {
    std::set<model::Platform> platforms;
    for (const model::Target& t : product.targets) platforms.insert(t.platform);
    std::string line;
    for (model::Platform p : platforms) {
      if (!line.empty()) line += ", ";
      line += model::label(p);
    }
    out += fmt::format("Platforms: {}\n", line);
  }
  if (readme) {
    const std::string_view body = text::trim_unicode(*readme);
    if (!body.empty()) out += fmt::format("\nREADME:\n{}\n", text::first_chars(body, kReadmeChars));
  }
  return out;
}

std::string explain_prompt(std::string_view diagnostics, std::string_view log_tail) {
  const std::string_view tail = text::last_chars(text::trim_unicode_end(log_tail), kLogChars);
  return fmt::format("Diagnostics Portlark found (JSON):\n{}\n\nLast lines of the build log:\n```\n{}\n```",
                     text::trim_unicode(diagnostics), tail);
}

std::string changelog_prompt(std::string_view changelog) {
  return fmt::format("Here is the changelog of an app, to rewrite for the people who use it.\n\n{}",
                     text::trim_unicode(changelog));
}

std::string strip_fences(std::string_view answer) {
  const std::string_view t = text::trim_unicode(answer);
  if (!t.starts_with("```")) return std::string(t);
  const size_t nl = t.find('\n');
  if (nl == std::string_view::npos) return std::string(t);
  const std::string_view rest = text::trim_unicode_end(t.substr(nl + 1));
  if (rest.size() < 3 || !rest.ends_with("```")) return std::string(t);
  return std::string(text::trim_unicode(rest.substr(0, rest.size() - 3)));
}

}  // namespace pl::ai::prompts
