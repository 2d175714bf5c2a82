#pragma once
// The rule table of problem-report redaction: regular-expression rules
// applied in order, built into the program, and the judgement tests some of
// them ask for (random-looking words, compiler-mangled symbol names).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/regex.hpp"
#include "pl/json/record.hpp"

namespace pl::eco::report {

// The mask every rule puts in place: four U+2022 BULLETs.
inline constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022";

// One entry of the rule file.
struct RuleSpec {
  std::string name;  // for readers of the file only
  std::string re;
  std::string to;    // "$1", "$2" name capture groups
  std::string flags;  // "i", "m" or "im"
  bool mixed = false;  // mask only a match holding an ASCII letter and an ASCII digit
  std::optional<std::string> only;  // must match in the matched text, or it is kept
  std::optional<std::string> skip;  // a matched text it matches in is kept
  bool names = false;   // mangled symbol names are judged by the mangled-name test
  bool random = false;  // mask only what the randomness test calls random
};

struct Rule {
  std::string name;
  regex::Regex re;
  std::string to;
  std::optional<regex::Regex> only;
  std::optional<regex::Regex> skip;
  bool mixed = false;
  bool names = false;
  bool random = false;
};

// The rule file as built into the program.
std::string_view rule_file();
// The rules of the rule file that compile, in file order; compiled once.
const std::vector<Rule>& rules();
// One entry compiled ("\b" as an ASCII word boundary); none when its pattern,
// `only` or `skip` does not compile.
std::optional<Rule> rule(const RuleSpec& spec);
// The rule applied to the whole text. A search stopped by the engine's bounds
// masks the rest of the text from where it began: a secret in it is never
// taken for "no match".
std::string apply_rule(const Rule& rule, std::string_view text);

// The words of a text: pieces between "-", "_", "/", "+" and "=", without
// numbers and hexadecimal runs, runs of three or more capitals lower-cased.
std::vector<std::string> words(std::string_view text);
// The share of the words' bytes in ordinary words; none for no words.
std::optional<double> wordiness(const std::vector<std::string>& words);
// Whether a word the `random-token` rule found looks random.
bool looks_random(std::string_view match);
// Whether a match that starts like a mangled symbol name is a real symbol
// (its length-prefixed parts mostly ordinary words).
bool real_symbol(std::string_view match);

}  // namespace pl::eco::report

template <>
struct pl::json::Record<pl::eco::report::RuleSpec> {
  using R = pl::eco::report::RuleSpec;
  static constexpr std::string_view name = "RuleSpec";
  static constexpr auto fields = std::make_tuple(
      Field<&R::name>{"name", Need::Default}, Field<&R::re>{"re", Need::Required},
      Field<&R::to>{"to", Need::Required}, Field<&R::flags>{"flags", Need::Default},
      Field<&R::mixed>{"mixed", Need::Default}, Field<&R::only>{"only", Need::Optional},
      Field<&R::skip>{"skip", Need::Optional}, Field<&R::names>{"names", Need::Default},
      Field<&R::random>{"random", Need::Default});
};
