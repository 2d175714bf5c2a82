// Redaction of problem reports: the pipeline around the rule table, the
// secret-shape test and the masker of the person's saved secrets.
#include "pl/eco/report/redact.hpp"

#include <array>

#include "pl/base/regex.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/eco/report/rules.hpp"
#include "pl/library/context.hpp"

namespace pl::eco::report {

namespace {

constexpr size_t kLineChars = 4096;
constexpr int kPasses = 8;

std::optional<regex::Regex> fixed(std::string_view pattern) { return regex::Regex::compile(pattern); }

std::string replace_all(const std::optional<regex::Regex>& re, std::string_view text, std::string_view with) {
  return re ? re->replace_all(text, with) : std::string(text);
}

// The home folder as a pattern: itself, then a separator or the end of a line.
std::optional<Rule> home_rule(std::string_view home) {
  std::string folder = visible(home);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return std::nullopt;
  std::string pattern;
  for (char c : folder) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) pattern += '\\';
    pattern += c;
  }
  RuleSpec spec;
  spec.re = pattern + R"(([/\s"':]|$))";
  spec.to = "~$1";
  spec.flags = "m";
  return rule(spec);
}

std::string shortened_lines(std::string_view text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    out += shorten_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string visible(std::string_view text) {
  static const auto breaks = fixed("\\r\\n?|[\\x{2028}\\x{2029}]");
  static const auto hidden =
      fixed("[\\p{Cc}\\p{Cf}\\p{Default_Ignorable_Code_Point}\\x{FFFC}\\x{2800}\\x{13441}\\x{13442}\\x{16FE4}\\x{1D159}]");
  static const auto pictographic = fixed("\\p{Extended_Pictographic}$");
  const std::string lined = replace_all(breaks, text, "\n");
  if (!hidden) return lined;
  std::string out;
  size_t copied = 0;
  for (const auto& m : hidden->find_all(lined)) {
    const regex::Span s = *m[0];
    const std::string_view c = regex::text_of(lined, s);
    bool keep = c == "\t" || c == "\n";
    // An emoji's presentation selector stays after the emoji it belongs to.
    if (c == "\uFE0F" && s.begin > 0 && pictographic) {
      size_t prev = s.begin - 1;
      while (prev > 0 && (static_cast<unsigned char>(lined[prev]) & 0xC0) == 0x80) --prev;
      keep = pictographic->find(lined.substr(prev, s.begin - prev)).has_value();
    }
    if (keep) continue;
    out.append(lined, copied, s.begin - copied);
    copied = s.end;
  }
  out.append(lined, copied);
  return out;
}

std::string shorten_line(std::string_view line) {
  if (text::char_count(line) <= kLineChars) return std::string(line);
  const std::string_view cut = text::first_chars(line, kLineChars);
  // Back to just after the last white space, so that no half of a token at the
  // cut survives unmasked.
  size_t keep = 0;
  for (size_t i = 0; i < cut.size();) {
    const char32_t c = text::decode_at(cut, i);
    if (text::is_unicode_space(c)) keep = i;
  }
  return std::string(cut.substr(0, keep));
}

std::string redact_text(std::string_view input, std::string_view home, const runner::Redactor& known) {
  static const auto controls = fixed("\\x1b\\[[0-?]*[ -/]*[@-~]|\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)");
  // Bytes that are not UTF-8 would hide everything after them from the rules.
  const std::string valid = text::from_utf8_lossy(input);
  const auto home_pattern = home_rule(home);
  const runner::Redactor masker = known.rewritten([](std::string_view v) { return visible(v); });
  std::string text = visible(replace_all(controls, valid, ""));
  for (int pass = 0; pass < kPasses; ++pass) {
    std::string next = shortened_lines(text);
    next = masker.apply_spaced(next);
    if (home_pattern) next = apply_rule(*home_pattern, next);
    for (const auto& r : rules()) next = apply_rule(r, next);
    next = masker.apply_merged(next);
    const bool same = next == text;
    text = std::move(next);
    if (same) break;
  }
  return text;
}

bool secret_shape(std::string_view text) {
  if (text.find("-----BEGIN") != std::string_view::npos && text.find("PRIVATE KEY") != std::string_view::npos)
    return true;
  static const std::array<std::optional<regex::Regex>, 8> shapes{
      fixed(R"((?i)\bbearer\s+[A-Za-z0-9._~+/=-]{8,})"),
      fixed(R"(\bgh[pousr]_[A-Za-z0-9]{20,})"),
      fixed(R"(\bgithub_pat_[A-Za-z0-9_]{20,})"),
      fixed(R"(\bsk-[A-Za-z0-9_-]{16,})"),
      fixed(R"(\bxox[abprs]-[A-Za-z0-9-]{10,})"),
      fixed(R"(\bAKIA[A-Z0-9]{16}\b)"),
      fixed(R"(://[^/\s:@]+:[^/\s@]+@)"),
      fixed(R"((?i)\b(password|passwd|secret|token|api[_-]?key|apikey|authorization)(["']?\s*[=:]\s*["']?)[^\s"']+)"),
  };
  const std::string valid = text::from_utf8_lossy(text);
  return std::ranges::any_of(shapes, [&](const auto& re) { return re && re->find(valid); });
}

KnownSecrets known_secrets_checked(Context& context) {
  KnownSecrets out;
  std::vector<std::string> values;
  auto stored = context.secrets.quiet_values();
  out.unreadable = stored.unreadable;
  for (const auto& value : stored.values)
    for (auto& part : runner::secret_parts(text::trim_unicode(value))) values.push_back(std::move(part));
  out.masker = runner::Redactor::for_report(std::move(values));
  return out;
}

runner::Redactor known_secrets(Context& context) { return known_secrets_checked(context).masker; }

}  // namespace pl::eco::report
