// The redaction rule table: compiling it, applying one rule, and the
// judgement tests of the rules that weigh their matches.
#include "pl/eco/report/rules.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/json/json.hpp"
#include "rule_file.hpp"

namespace pl::eco::report {

namespace {

// Bounds on one search: a crafted text cannot stall a report (a stopped search
// masks the rest of the text, see apply_rule).
constexpr regex::Options kBounded{.dollar_end_only = true, .match_invalid_utf = true, .match_limit = 5'000'000,
                                  .depth_limit = 100'000};

// ECMAScript's "\b": a boundary between ASCII word characters and the rest.
constexpr std::string_view kAsciiBoundary =
    "(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";

std::optional<regex::Regex> compile_rewritten(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '\\' || i + 1 == pattern.size()) {
      out += pattern[i];
    } else if (pattern[++i] == 'b') {
      out += kAsciiBoundary;
    } else {
      // Any other escape, an escaped backslash included, stays as it is.
      out += '\\';
      out += pattern[i];
    }
  }
  return regex::Regex::compile(out, kBounded);
}

// A fixed pattern of the judgement tests, compiled on first use.
struct Fixed {
  std::optional<regex::Regex> re;
  explicit Fixed(std::string_view pattern) : re(regex::Regex::compile(pattern, kBounded)) {}
  // A missing pattern, or a search stopped by a bound, matches nothing.
  bool in(std::string_view text) const { return re && re->find(text); }
  std::string removed(std::string_view text) const { return replaced(text, ""); }
  std::string replaced(std::string_view text, std::string_view with) const {
    return re ? re->replace_all(text, with) : std::string(text);
  }
};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return is_lower(c) || is_upper(c); }

std::string joined(const std::vector<std::string>& words, std::string_view between) {
  return fmt::format("{}", fmt::join(words, between));
}

// "$1", "$2", ... expanded to the groups (empty when a group took no part).
void expand(std::string& out, std::string_view to, std::string_view text, const regex::Match& m) {
  for (size_t i = 0; i < to.size(); ++i) {
    if (to[i] != '$' || i + 1 >= to.size() || !is_digit(to[i + 1])) {
      out += to[i];
      continue;
    }
    size_t end = i + 1;
    while (end < to.size() && is_digit(to[end])) ++end;
    size_t group = 0;
    std::from_chars(to.data() + i + 1, to.data() + end, group);
    if (group < m.size() && m[group]) out.append(regex::text_of(text, *m[group]));
    i = end - 1;
  }
}

// Whether the rule masks this match of a judging rule.
bool masks(const Rule& rule, std::string_view found) {
  // A stopped search of `only` or `skip` cannot clear the match.
  if (rule.only) {
    auto r = rule.only->search(found);
    if (!r.match && !r.limited) return false;
  }
  static const Fixed mangled("^(?:_{1,3}[ZR]|_?\\$[sSe])");
  if (rule.names && mangled.in(found)) return !real_symbol(found);
  if (!rule.random) {
    const bool letter = std::ranges::any_of(found, is_letter);
    const bool digit = std::ranges::any_of(found, is_digit);
    if (!letter || !digit) return false;
    if (!rule.skip) return true;
    auto r = rule.skip->search(found);
    return !r.match || r.limited;
  }
  return looks_random(found);
}

}  // namespace

std::string_view rule_file() { return kRuleFile; }

std::optional<Rule> rule(const RuleSpec& spec) {
  const std::string pattern = spec.flags.empty() ? spec.re : "(?" + spec.flags + ")" + spec.re;
  auto re = compile_rewritten(pattern);
  if (!re) return std::nullopt;
  Rule out{spec.name, std::move(*re), spec.to, std::nullopt, std::nullopt, spec.mixed, spec.names, spec.random};
  if (spec.only && !(out.only = compile_rewritten(*spec.only))) return std::nullopt;
  if (spec.skip && !(out.skip = compile_rewritten(*spec.skip))) return std::nullopt;
  return out;
}

const std::vector<Rule>& rules() {
  static const std::vector<Rule> compiled = [] {
    std::vector<Rule> out;
    auto doc = json::parse(kRuleFile);
    if (!doc) return out;
    const auto& top = doc->node(doc->root());
    if (top.kind != json::Kind::Object) return out;
    uint32_t list = 0;  // the value of the last "rules" member; 0 for none
    for (uint32_t k = doc->root() + 1; k < top.next; k = doc->node(k + 1).next)
      if (doc->str(doc->node(k)) == "rules") list = k + 1;
    if (list == 0) return out;
    auto specs = json::read<std::vector<RuleSpec>>(json::In(*doc, list));
    if (!specs) return out;
    for (const auto& spec : *specs)
      if (auto r = rule(spec)) out.push_back(std::move(*r));
    return out;
  }();
  return compiled;
}

std::string apply_rule(const Rule& rule, std::string_view text) {
  std::string out;
  size_t copied = 0;  // text before this is in `out`
  size_t from = 0;
  const bool judged = rule.mixed || rule.random;
  while (from <= text.size()) {
    auto r = rule.re.search(text, from, from > 0);
    if (r.limited) {
      out.append(text.substr(copied, from - copied));
      out.append(kMask);
      return out;
    }
    if (!r.match) break;
    const regex::Match& m = *r.match;
    const regex::Span whole = *m[0];
    out.append(text.substr(copied, whole.begin - copied));
    const std::string_view found = regex::text_of(text, whole);
    if (!judged)
      expand(out, rule.to, text, m);
    else if (masks(rule, found))
      out.append(rule.to);
    else
      out.append(found);
    copied = from = whole.end;
    if (whole.end == whole.begin) {
      // An empty match: the next search starts one character on.
      if (from == text.size()) break;
      ++from;
      while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<std::string> words(std::string_view text) {
  static const Fixed number("^(?:[0-9]+|[0-9a-f]{4,}|[0-9A-F]{4,})$");
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && std::string_view("-_/+=").find(text[i]) == std::string_view::npos) continue;
    std::string piece(text.substr(start, i - start));
    start = i + 1;
    if (piece.empty() || number.in(piece)) continue;
    if (piece.size() >= 3 && std::ranges::all_of(piece, is_upper))
      std::ranges::transform(piece, piece.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
    out.push_back(std::move(piece));
  }
  return out;
}

std::optional<double> wordiness(const std::vector<std::string>& list) {
  static const Fixed word("[A-Z][a-z]{2,}|[a-z]{3,}");
  const size_t letters = joined(list, "").size();
  if (list.empty() || letters == 0) return std::nullopt;
  size_t wordy = 0;
  if (word.re)
    for (const auto& m : word.re->find_all(joined(list, " "))) wordy += m[0]->end - m[0]->begin;
  return static_cast<double>(wordy) / static_cast<double>(letters);
}

bool looks_random(std::string_view m) {
  if (m.find('/') != std::string_view::npos) {
    if (m.size() < 32) return false;  // a path
  } else if (std::ranges::any_of(m, is_digit)) {
    return false;  // the rules after judge words with digits
  }
  if (!m.empty() && (std::ranges::all_of(m, is_lower) || std::ranges::all_of(m, is_upper))) return true;
  // A constant's name: capitals and digits around an underscore.
  const bool constant_chars = std::ranges::all_of(m, [](char c) { return is_upper(c) || is_digit(c) || c == '_'; });
  if (constant_chars && m.find('_') != std::string_view::npos) return false;
  const auto list = words(m);
  const size_t letters = joined(list, "").size();
  if (letters < 20) return false;
  const auto w = wordiness(list);
  if (w && *w < 0.5) return true;
  if (w && *w >= 0.7) return false;
  const std::string spaced = joined(list, " ");
  size_t jumps = 0;
  for (size_t i = 0; i + 1 < spaced.size(); ++i) {
    const char c = spaced[i], d = spaced[i + 1];
    if ((is_lower(c) && (is_upper(d) || is_digit(d))) || (is_upper(c) && is_digit(d)) || (is_digit(c) && is_letter(d)))
      ++jumps;
  }
  return static_cast<double>(jumps) / static_cast<double>(letters) > 0.25;
}

bool real_symbol(std::string_view m) {
  static const Fixed prefix("^(?:_{1,3}[ZR]|_?\\$[sSe])");
  static const Fixed suffix("17h[0-9a-f]{16}E|3__1");
  static const Fixed rust_v0("^_+R");
  static const Fixed tag("s[0-9A-Za-z]{1,13}_");
  static const Fixed digits("[0-9]+");
  static const Fixed identifier("^[A-Za-z_][A-Za-z0-9_]*$");
  if (!digits.re) return false;
  std::string s = suffix.removed(prefix.removed(m));
  if (rust_v0.in(m)) s = tag.replaced(s, "_");
  size_t wordy = 0;
  size_t at = 0;
  while (at <= s.size()) {
    auto run = digits.re->find(s, at);
    if (!run) break;
    const size_t p = (*run)[0]->begin, q = (*run)[0]->end;
    size_t n = 0;
    const auto [end, ec] = std::from_chars(s.data() + p, s.data() + q, n);
    at = q;
    if (ec != std::errc() || n < 3 || n > s.size() - q) continue;
    const std::string_view id = std::string_view(s).substr(q, n);
    const auto w = wordiness(words(id));
    if (identifier.in(id) && w && *w >= 0.75) {
      wordy += n;
      at = q + n;
    }
  }
  return wordy * 4 >= s.size();
}

}  // namespace pl::eco::report
