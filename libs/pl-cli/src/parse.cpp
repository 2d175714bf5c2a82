// The hand-written parser: walks the words once, left to right, against the
// tree. Help and version stop it; the first mistake ends it as a usage error.
#include "pl/cli/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fmt/format.h>

#include "pl/cli/help.hpp"
#include "text.hpp"

namespace pl::cli {

std::optional<BumpArg> bump_from_word(std::string_view word) {
  for (size_t i = 0; i < std::size(kBumpWords); ++i)
    if (kBumpWords[i] == word) return static_cast<BumpArg>(i);
  return std::nullopt;
}

std::string_view bump_word(BumpArg b) { return kBumpWords[static_cast<size_t>(b)]; }

std::optional<std::string> ArgValues::get(std::string_view id) const {
  auto it = single.find(id);
  if (it == single.end()) return std::nullopt;
  return it->second;
}

const std::string& ArgValues::text(std::string_view id) const {
  auto it = single.find(id);
  if (it == single.end())
    throw ReaderError(fmt::format("the following required argument was not provided: {}", id));
  return it->second;
}

std::vector<std::string> ArgValues::list(std::string_view id) const {
  auto it = lists.find(id);
  return it == lists.end() ? std::vector<std::string>{} : it->second;
}

std::optional<uint64_t> ArgValues::number(std::string_view id) const {
  auto it = single.find(id);
  if (it == single.end()) return std::nullopt;
  uint64_t v = 0;
  const std::string& s = it->second;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size())
    throw ReaderError(fmt::format("the value of '{}' is not a number", id));
  return v;
}

std::optional<BumpArg> ArgValues::bump(std::string_view id) const {
  auto it = single.find(id);
  if (it == single.end()) return std::nullopt;
  auto b = bump_from_word(it->second);
  if (!b) throw ReaderError(fmt::format("the value of '{}' is not a bump word", id));
  return b;
}

std::string Invocation::joined() const {
  std::string s;
  for (const std::string& p : path) s += (s.empty() ? "" : " ") + p;
  return s;
}

namespace {

using Chain = std::vector<const Command*>;

// "-" followed by digits only.
bool is_negative_number(std::string_view w) {
  return w.size() > 1 && w[0] == '-' && std::ranges::all_of(w.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

std::string display(const Arg& a) {
  if (a.positional)
    return a.kind == Kind::text_list ? fmt::format("[{}]...", a.shown_value_name())
                                     : fmt::format("<{}>", a.shown_value_name());
  if (a.kind == Kind::flag) return "--" + a.long_name();
  return fmt::format("--{} <{}>", a.long_name(), a.shown_value_name());
}

const Arg* find_arg(const Command& c, std::string_view id) {
  for (const Arg& a : c.args)
    if (a.id == id) return &a;
  return nullptr;
}

Exit to_out(int code, std::string text) { return Exit{code, std::move(text), {}}; }
Exit to_err(int code, std::string text) { return Exit{code, {}, std::move(text)}; }

Exit usage_error(const Chain& chain, const std::string& what, const std::optional<std::string>& tip = {}) {
  std::string err = "error: " + what + "\n\n";
  if (tip) err += "  tip: " + *tip + "\n\n";
  err += usage_text(chain) + "\n\nFor more information, try '--help'.\n";
  return to_err(2, std::move(err));
}

Exit help_exit(const Chain& chain, bool long_help) { return to_out(0, help_text(chain, long_help)); }

// Checks one value against its argument's type; the message when it fails.
std::optional<std::string> check_value(const Arg& a, const std::string& value) {
  switch (a.kind) {
    case Kind::path:
      return std::nullopt;
    case Kind::u64:
    case Kind::usize: {
      const uint64_t max = a.kind == Kind::u64 ? UINT64_MAX : static_cast<uint64_t>(SIZE_MAX);
      uint64_t v = 0;
      const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (digits && ec == std::errc() && v <= max) return std::nullopt;
      return fmt::format("invalid value '{}' for '{}': a whole number from 0 to {} is expected",
                         text::lossy(value), display(a), max);
    }
    case Kind::bump:
      if (bump_from_word(value)) return std::nullopt;
      return fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", text::lossy(value), display(a),
                         fmt::join(kBumpWords, ", "));
    case Kind::text:
    case Kind::text_list:
      if (text::valid_utf8(value)) return std::nullopt;
      return fmt::format("invalid value '{}' for '{}': not valid UTF-8", text::lossy(value), display(a));
    case Kind::flag:
      break;
  }
  return std::nullopt;
}

class Parser {
 public:
  Parser(const Command& root, std::span<const std::string> words) : words_(words), chain_{&root} {}

  Outcome run() {
    if (words_.empty()) return to_err(2, help_text(chain_, false));
    return parse_level(0);
  }

 private:
  std::span<const std::string> words_;
  Chain chain_;
  Invocation inv_;

  bool is_root() const { return chain_.size() == 1; }

  // Parses the words from i on as arguments of chain_.back().
  Outcome parse_level(size_t i) {
    const Command& c = *chain_.back();
    if (i == words_.size() && c.sub_mode == SubMode::required) return to_err(2, help_text(chain_, false));

    std::vector<const Arg*> positionals;
    for (const Arg& a : c.args)
      if (a.positional) positionals.push_back(&a);

    ArgValues values;
    std::set<std::string, std::less<>> given;
    size_t next_positional = 0;
    bool after_double_dash = false;

    for (; i < words_.size(); ++i) {
      const std::string& w = words_[i];
      if (!after_double_dash && w == "--") {
        after_double_dash = true;
        continue;
      }
      // A lone "-" is a value; any other word with a leading dash is an option.
      if (!after_double_dash && w.size() > 1 && w[0] == '-') {
        if (w == "-h" || w == "--help") return help_exit(chain_, w == "--help");
        if (is_root() && (w == "-V" || w == "--version"))
          return to_out(0, fmt::format("{} {}\n", c.name, c.version));
        const bool is_long = w.starts_with("--");
        const size_t eq = w.find('=');
        const std::string name = is_long ? w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2) : "";
        const Arg* a = is_long ? c.find_option(name) : nullptr;
        if (!a) return unknown_option(c, w, is_long ? name : "");
        if (given.contains(a->id) && a->kind != Kind::text_list)
          return usage_error(chain_, fmt::format("the argument '{}' cannot be used multiple times", display(*a)));
        given.insert(a->id);
        if (a->kind == Kind::flag) {
          if (eq != std::string::npos)
            return usage_error(chain_, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                   text::lossy(w.substr(eq + 1)), display(*a)));
          values.flags.insert(a->id);
          continue;
        }
        std::string value;
        if (eq != std::string::npos) {
          value = w.substr(eq + 1);
        } else {
          // A value that begins with a dash must be attached with '='.
          const bool missing = i + 1 == words_.size() ||
                               (words_[i + 1].size() > 1 && words_[i + 1][0] == '-' &&
                                !(a->negative_numbers && is_negative_number(words_[i + 1])));
          if (missing)
            return usage_error(chain_, fmt::format("a value is required for '{}' but none was supplied", display(*a)));
          value = words_[++i];
        }
        if (auto bad = check_value(*a, value)) return usage_error(chain_, *bad);
        if (a->kind == Kind::text_list)
          values.lists[a->id].push_back(std::move(value));
        else
          values.single[a->id] = std::move(value);
        continue;
      }

      // A plain word: a subcommand while one may stand here, else a positional.
      if (!after_double_dash && subcommand_allowed(c, given, next_positional)) {
        if (w == "help") return help_subcommand(i + 1);
        if (const Command* sub = c.find_subcommand(w)) {
          if (!is_root()) inv_.levels.push_back(std::move(values));
          inv_.path.push_back(w);
          chain_.push_back(sub);
          return parse_level(i + 1);
        }
        if (c.sub_mode == SubMode::required || positionals.empty()) return unknown_subcommand(c, w);
      }
      if (next_positional == positionals.size())
        return usage_error(chain_, fmt::format("unexpected argument '{}' found", text::lossy(w)));
      const Arg& a = *positionals[next_positional];
      if (auto bad = check_value(a, w)) return usage_error(chain_, *bad);
      given.insert(a.id);
      if (a.kind == Kind::text_list) {
        values.lists[a.id].push_back(w);  // takes every further word
      } else {
        values.single[a.id] = w;
        ++next_positional;
      }
    }

    if (auto bad = check_rules(c, given)) return *bad;
    for (const Arg& a : c.args)
      if (a.default_number && !values.single.contains(a.id)) values.single[a.id] = std::to_string(*a.default_number);
    if (is_root()) return to_err(2, help_text(chain_, false));  // unreachable: root requires a command
    inv_.levels.push_back(std::move(values));
    return std::move(inv_);
  }

  static bool subcommand_allowed(const Command& c, const std::set<std::string, std::less<>>& given,
                                 size_t next_positional) {
    switch (c.sub_mode) {
      case SubMode::none:
        return false;
      case SubMode::required:
        return true;
      case SubMode::optional_exclusive:
        return given.empty();
      case SubMode::optional_after_own:
        return next_positional == 0;
    }
    return false;
  }

  std::optional<Exit> check_rules(const Command& c, const std::set<std::string, std::less<>>& given) {
    for (const Rule& r : c.rules) {
      const Arg* a = find_arg(c, r.a);
      const Arg* b = find_arg(c, r.b);
      const bool has_a = given.contains(r.a), has_b = given.contains(r.b);
      if (r.type == Rule::Type::excludes && has_a && has_b)
        return usage_error(chain_, fmt::format("the argument '{}' cannot be used with '{}'", display(*a), display(*b)));
      if (r.type == Rule::Type::needs && has_a && !has_b)
        return usage_error(chain_, fmt::format("the argument '{}' can only be used with '{}'", display(*a), display(*b)));
    }
    std::string missing;
    for (const Arg& a : c.args) {
      bool required = a.required;
      for (const Rule& r : c.rules)
        if (r.type == Rule::Type::required_unless && r.a == a.id && !given.contains(r.b)) required = true;
      if (required && !given.contains(a.id)) missing += "\n  " + display(a);
    }
    if (!missing.empty()) return usage_error(chain_, "the following required arguments were not provided:" + missing);
    return std::nullopt;
  }

  Exit unknown_option(const Command& c, const std::string& word, const std::string& long_name) {
    std::optional<std::string> tip;
    if (!long_name.empty()) {
      std::vector<std::string> names;
      for (const Arg& a : c.args)
        if (!a.positional && !a.hidden) names.push_back(a.long_name());
      if (auto s = text::suggest(long_name, names)) tip = fmt::format("a similar argument exists: '--{}'", *s);
    }
    const bool takes_words = std::any_of(c.args.begin(), c.args.end(), [](const Arg& a) { return a.positional; });
    if (!tip && word.find('=') == std::string::npos && takes_words)
      tip = fmt::format("to pass '{}' as a value, use '-- {}'", text::lossy(word), text::lossy(word));
    return usage_error(chain_, fmt::format("unexpected argument '{}' found", text::lossy(word)), tip);
  }

  Exit unknown_subcommand(const Command& c, const std::string& word) {
    std::vector<std::string> names;
    for (const Command& s : c.subcommands) names.push_back(s.name);
    std::optional<std::string> tip;
    if (auto s = text::suggest(word, names)) tip = fmt::format("a similar subcommand exists: '{}'", *s);
    return usage_error(chain_, fmt::format("unrecognized subcommand '{}'", text::lossy(word)), tip);
  }

  // `help [NAME]...`: the long help of the named command.
  Outcome help_subcommand(size_t i) {
    for (; i < words_.size(); ++i) {
      const Command& c = *chain_.back();
      const Command* sub = c.find_subcommand(words_[i]);
      if (!sub) return unknown_subcommand(c, words_[i]);
      chain_.push_back(sub);
    }
    return help_exit(chain_, true);
  }
};

}  // namespace

Outcome parse(const Command& root, std::span<const std::string> words) { return Parser(root, words).run(); }

Outcome parse(std::span<const std::string> words) { return parse(portlark_command(), words); }

Outcome parse(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return parse(words);
}

}  // namespace pl::cli
