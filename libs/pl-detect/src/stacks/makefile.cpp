// Makefiles as make reads them: logical lines, comments, variables and rules,
// and where a goal's recipe writes the file it makes.
#include "makefile.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <iterator>
#include <unordered_map>

#include "pl/base/text.hpp"
#include "pl/detect/stacks/helpers.hpp"

namespace pl::detect::stacks::make {

namespace {

// Longer than any recipe line or goal: text that would pass it by writing
// variables out, `$@` or a stem in is left as it is.
constexpr size_t kLongest = 64 * 1024;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The line up to its comment. Quotes and a backslash before a character
// (so "\#") keep it; in a recipe only a "#" that starts a word counts.
std::string_view without_comment(std::string_view line, bool recipe) {
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"') ++i;
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && (!recipe || i == 0 || blank(line[i - 1]))) {
      return text::trim_unicode_end(line.substr(0, i));
    }
  }
  return line;
}

// The file's lines with "\" at their end joined to the next, without "\r".
std::vector<std::string> joined_lines(std::string_view text) {
  std::vector<std::string> out;
  std::string pending;
  bool continued = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (continued) {
      // A continued recipe line loses the tab it starts with, as make drops it.
      if (line.starts_with('\t')) line.remove_prefix(1);
      pending += ' ';
      pending += text::trim_unicode_start(line);
    } else {
      pending = std::string(line);
    }
    size_t slashes = 0;
    while (slashes < pending.size() && pending[pending.size() - 1 - slashes] == '\\') ++slashes;
    continued = slashes % 2 == 1;
    if (continued) {
      pending.pop_back();
      continue;
    }
    out.push_back(std::move(pending));
    pending.clear();
  }
  if (continued) out.push_back(std::move(pending));
  return out;
}

// Words split at blanks outside "$(…)" and "${…}", as make splits goals.
std::vector<std::string> make_words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  int depth = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    const char c = i < s.size() ? s[i] : ' ';
    if (depth == 0 && blank(c)) {
      if (!word.empty()) out.push_back(std::exchange(word, {}));
      continue;
    }
    if (c == '$' && i + 1 < s.size() && (s[i + 1] == '(' || s[i + 1] == '{')) {
      ++depth;
      word += c;
      word += s[++i];
      continue;
    }
    if (depth > 0 && (c == ')' || c == '}')) --depth;
    word += c;
  }
  return out;
}

// The first ":" outside "$(…)": where a rule's goals end. npos when none.
size_t rule_colon(std::string_view s) {
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '$' && i + 1 < s.size() && (s[i + 1] == '(' || s[i + 1] == '{')) {
      ++depth;
      ++i;
    } else if (depth > 0 && (c == ')' || c == '}')) {
      --depth;
    } else if (depth == 0 && c == ':') {
      return i;
    }
  }
  return std::string_view::npos;
}

bool name_char(char c) { return !blank(c) && c != ':' && c != '=' && c != '#' && c != '?' && c != '+' && c != '!'; }

struct Assignment {
  std::string name;
  std::string op;
  std::string value;
};

// "NAME = value" with any of make's operators, after "export" or "override".
std::optional<Assignment> assignment(std::string_view line) {
  for (std::string_view prefix : {"export ", "override ", "private "})
    if (line.starts_with(prefix)) line = text::trim_unicode_start(line.substr(prefix.size()));
  size_t n = 0;
  while (n < line.size() && name_char(line[n])) ++n;
  if (n == 0) return std::nullopt;
  const std::string_view rest = text::trim_unicode_start(line.substr(n));
  for (std::string_view op : {":::=", "::=", ":=", "?=", "+=", "!=", "="}) {
    if (!rest.starts_with(op)) continue;
    return Assignment{std::string(line.substr(0, n)), std::string(op),
                      std::string(text::trim_unicode(rest.substr(op.size())))};
  }
  return std::nullopt;
}

bool directive(std::string_view line) {
  const std::string_view word = line.substr(0, line.find_first_of(" \t("));
  constexpr std::array<std::string_view, 13> kWords = {"ifeq",    "ifneq",    "ifdef",   "ifndef", "else",
                                                       "endif",   "include",  "-include", "sinclude", "vpath",
                                                       "unexport", "undefine", "export"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// The first `close` at or after `from`, remembered: a line scanned left to
// right asks with `from` rising, so each closer is looked for once, however
// many openers wait for it.
class NextClose {
 public:
  explicit NextClose(std::string_view text) : text_(text) {}
  size_t find(char close, size_t from) {
    size_t& at = close == ')' ? paren_ : brace_;
    if (at < from) at = text_.find(close, from);  // npos stays: none after an earlier point either
    return at;
  }

 private:
  std::string_view text_;
  size_t paren_ = 0, brace_ = 0;
};

// Variables by name, in the order first set.
class Vars {
 public:
  Vars() = default;
  explicit Vars(const std::vector<std::pair<std::string, std::string>>& all) {
    for (const auto& [name, value] : all) set(name, value);
  }
  const std::string* find(std::string_view name) const {
    const auto at = index_.find(std::string(name));
    return at == index_.end() ? nullptr : &list_[at->second].second;
  }
  // "+=": the value grows in place, so a long run of them costs what it adds.
  void append(const std::string& name, std::string_view more) {
    if (const auto at = index_.find(name); at != index_.end()) {
      std::string& value = list_[at->second].second;
      value += ' ';
      value += more;
      return;
    }
    set(name, std::string(more));
  }
  void set(const std::string& name, std::string value) {
    if (const auto at = index_.find(name); at != index_.end()) {
      list_[at->second].second = std::move(value);
      return;
    }
    index_.emplace(name, list_.size());
    list_.emplace_back(name, std::move(value));
  }
  const std::vector<std::pair<std::string, std::string>>& list() const { return list_; }

 private:
  std::vector<std::pair<std::string, std::string>> list_;
  std::unordered_map<std::string, size_t> index_;
};

// The text with the variables' references written out, a few rounds deep
// (an inner reference first) and never past a length no recipe line
// reaches; other references stay.
std::string expanded(std::string_view line, const Vars& vars) {
  std::string out(line);
  for (int round = 0; round < 8; ++round) {
    std::string next;
    bool changed = false;
    NextClose closing(out);
    for (size_t i = 0; i < out.size();) {
      if (out[i] == '$' && i + 1 < out.size() && (out[i + 1] == '(' || out[i + 1] == '{')) {
        const size_t end = closing.find(out[i + 1] == '(' ? ')' : '}', i + 2);
        const std::string* value = end == std::string::npos ? nullptr : vars.find(std::string_view(out).substr(i + 2, end - i - 2));
        if (value) {
          if (next.size() + value->size() + (out.size() - end) > kLongest) return out;
          next += *value;
          i = end + 1;
          changed = true;
          continue;
        }
      }
      next += out[i++];
    }
    if (!changed) break;
    out = std::move(next);
  }
  return out;
}

// The variables that hold paths ("APP := build/$(NAME).app"): values with a
// "/" or `ending`. Names and versions are left out: as words they change from
// release to release, so they stay wildcards.
Vars path_variables(const Vars& all, std::string_view ending) {
  Vars out;
  for (const auto& [name, value] : all.list())
    if (value.find('/') != std::string::npos || value.find(ending) != std::string::npos) out.set(name, value);
  return out;
}

// One word as the pattern of a file ending in `ending` inside the folder, or
// of the one a path inside names ("build/Lark.app/Contents/MacOS"): references
// left match any name. None for anything else.
std::optional<std::string> pattern_of(std::string_view w, std::string_view ending) {
  while (!w.empty() && (w.front() == '"' || w.front() == '\'' || w.front() == '(')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == '"' || w.back() == '\'' || w.back() == ';' || w.back() == ')' || w.back() == '/'))
    w.remove_suffix(1);
  while (w.starts_with("./")) w.remove_prefix(2);
  if (!w.ends_with(ending))
    if (const size_t inside = w.find(std::string(ending) + "/"); inside != std::string_view::npos)
      w = w.substr(0, inside + ending.size());
  if (!w.ends_with(ending) || w.size() <= ending.size() || w.starts_with('/') || w.find("..") != w.npos ||
      w.find('=') != w.npos)
    return std::nullopt;
  std::string pattern;
  NextClose closing(w);
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '$' && i + 1 < w.size() && (w[i + 1] == '(' || w[i + 1] == '{')) {
      const size_t close = closing.find(w[i + 1] == '(' ? ')' : '}', i);
      if (close == std::string_view::npos) return std::nullopt;
      pattern += '*';
      i = close;
    } else if (w[i] == '$') {
      return std::nullopt;
    } else if (w[i] == '*' || w[i] == '?' || w[i] == '[' || w[i] == ']') {
      pattern += glob_escape(w.substr(i, 1));
    } else {
      pattern += w[i];
    }
  }
  return pattern;
}

// A shell command's program (without make's "@", "-" and "+" and any folder)
// and where its arguments start, past the NAME=value words before it.
std::pair<std::string_view, size_t> program_of(const std::vector<std::string>& words) {
  size_t at = 0;
  while (at < words.size() && words[at].find('=') != std::string::npos && std::isalpha(static_cast<unsigned char>(words[at][0])))
    ++at;
  if (at == words.size()) return {{}, at};
  std::string_view program = words[at];
  while (!program.empty() && (program.front() == '@' || program.front() == '-' || program.front() == '+'))
    program.remove_prefix(1);
  program = program.substr(program.rfind('/') == std::string_view::npos ? 0 : program.rfind('/') + 1);
  return {program, at + 1};
}

// The goals a recipe line hands to make again in the same folder
// ("$(MAKE) bundle"); none for a make of another folder or file.
std::vector<std::string> sub_make_goals(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& words : shell_commands(line)) {
    const auto [program, args] = program_of(words);
    if (program != "$(MAKE)" && program != "${MAKE}" && program != "make" && program != "gmake") continue;
    std::vector<std::string> goals;
    bool elsewhere = false;
    for (size_t i = args; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w.starts_with("-C") || w.starts_with("-f") || w.starts_with("--directory") || w.starts_with("--file") ||
          w.starts_with("--makefile"))
        elsewhere = true;
      else if (!w.starts_with('-') && w.find('=') == std::string::npos)
        goals.push_back(w);
    }
    if (!elsewhere) out.insert(out.end(), goals.begin(), goals.end());
  }
  return out;
}

// What a recipe line writes that ends in `ending`. A copy or move writes its
// last operand (a folder: the source's name inside it); its sources are
// read, never written, and what echo prints or rm removes is no file made.
std::optional<std::string> recipe_output(std::string_view line, std::string_view ending) {
  for (const auto& words : shell_commands(line)) {
    const auto [program, first] = program_of(words);
    if (program.empty()) continue;
    const size_t at = first - 1;
    if (program == "echo" || program == "printf" || program == "rm" || program == "rmdir" || program == "test" ||
        program == "[" || program == "$(MAKE)" || program == "${MAKE}" || program == "make")
      continue;
    if (program == "cp" || program == "mv" || program == "ditto" || program == "rsync" || program == "install" ||
        program == "ln") {
      std::vector<std::string_view> operands;
      for (size_t i = at + 1; i < words.size(); ++i)
        if (!words[i].starts_with('-')) operands.push_back(words[i]);
      if (operands.size() >= 2) {
        const std::string_view to = operands.back();
        if (auto found = pattern_of(to, ending)) return found;
        for (size_t i = 0; i + 1 < operands.size(); ++i) {
          std::string_view from = operands[i];
          while (from.ends_with('/')) from.remove_suffix(1);
          if (!from.ends_with(ending)) continue;
          const std::string_view name = from.substr(from.rfind('/') == std::string_view::npos ? 0 : from.rfind('/') + 1);
          std::string_view folder = to;
          while (folder.ends_with('/')) folder.remove_suffix(1);
          if (auto found = pattern_of(std::string(folder) + "/" + std::string(name), ending)) return found;
        }
        continue;
      }
    }
    for (size_t i = at; i < words.size(); ++i)
      if (auto found = pattern_of(words[i], ending)) return found;
  }
  return std::nullopt;
}

// Whether `goal` (written out) names `name`: equal, or a pattern with one "%"
// whose stem is not empty. The stem, when it matched.
std::optional<std::string> matches(std::string_view goal, std::string_view name) {
  const size_t percent = goal.find('%');
  if (percent == std::string_view::npos) return goal == name ? std::optional<std::string>("") : std::nullopt;
  const std::string_view before = goal.substr(0, percent), after = goal.substr(percent + 1);
  if (name.size() <= before.size() + after.size() || !name.starts_with(before) || !name.ends_with(after))
    return std::nullopt;
  return std::string(name.substr(before.size(), name.size() - before.size() - after.size()));
}

// Every `from` replaced by `to` in one pass; false, leaving `s` as it was,
// when the result would pass `longest`.
bool replace_all(std::string& s, std::string_view from, std::string_view to, size_t longest) {
  size_t at = s.find(from);
  if (at == std::string::npos) return true;
  std::string out;
  size_t last = 0;
  for (; at != std::string::npos; at = s.find(from, last)) {
    out.append(s, last, at - last);
    out += to;
    if (out.size() > longest) return false;
    last = at + from.size();
  }
  out.append(s, last);
  s = std::move(out);
  return true;
}

}  // namespace

namespace {

struct Reading {
  Makefile m;
  const IncludeReader& include;
  int files = 0;  // included files read so far
  Vars vars;      // m.variables, by name
};

// The file names an include line asks for, with the variables known so far
// written out; a name make would still have to work out is passed over.
std::vector<std::string> included_names(std::string_view rest, const Vars& vars) {
  std::vector<std::string> out;
  for (std::string& word : make_words(expanded(rest, vars)))
    if (word.find('$') == std::string::npos && word.find_first_of("*?[") == std::string::npos)
      out.push_back(std::move(word));
  return out;
}

void read_into(Reading& r, std::string_view text, int depth) {
  constexpr int kDeepest = 4;   // includes inside includes
  constexpr int kMostFiles = 16;
  Makefile& m = r.m;
  bool in_rule = false;
  bool in_define = false;
  for (std::string& raw : joined_lines(text)) {
    const bool recipe = raw.starts_with('\t');
    std::string line(without_comment(raw, recipe));
    if (in_define) {
      if (text::trim_unicode(line) == "endef") in_define = false;
      continue;
    }
    m.lines.push_back(line);
    if (recipe) {
      // make hands each recipe line to the shell: one left empty, or that
      // starts a comment once make's own "@", "-" and "+" are taken off,
      // runs nothing.
      const std::string_view body = text::trim_unicode(std::string_view(line).substr(std::min<size_t>(1, line.size())));
      std::string_view shell = body;
      while (!shell.empty() && (shell.front() == '@' || shell.front() == '-' || shell.front() == '+'))
        shell = text::trim_unicode_start(shell.substr(1));
      if (in_rule && !shell.empty() && !shell.starts_with('#')) m.rules.back().recipe.emplace_back(body);
      continue;
    }
    const std::string_view trimmed = text::trim_unicode(line);
    if (trimmed.empty()) continue;  // a blank line ends no recipe
    in_rule = false;
    if (trimmed.starts_with("define ") || trimmed == "define") {
      in_define = true;
      continue;
    }
    if (auto a = assignment(trimmed)) {
      if (a->op == "!=") continue;  // the shell's output: not known here
      const std::string* known = r.vars.find(a->name);
      if (a->op == "?=" && known) continue;
      if (a->op == "+=" && known) {
        r.vars.append(a->name, a->value);
        continue;
      }
      r.vars.set(a->name, a->value);
      continue;
    }
    if (directive(trimmed)) {
      const std::string_view word = trimmed.substr(0, trimmed.find_first_of(" \t"));
      if (r.include && depth < kDeepest && r.files < kMostFiles &&
          (word == "include" || word == "-include" || word == "sinclude"))
        for (const std::string& name : included_names(trimmed.substr(word.size()), r.vars)) {
          if (r.files >= kMostFiles) break;
          ++r.files;
          if (auto included = r.include(name)) read_into(r, *included, depth + 1);
        }
      continue;
    }
    const size_t colon = rule_colon(trimmed);
    if (colon == std::string_view::npos) continue;
    std::string_view rest = trimmed.substr(colon + 1);
    if (rest.starts_with(':')) rest.remove_prefix(1);
    std::string_view inline_recipe;
    if (const size_t semi = rest.find(';'); semi != std::string_view::npos) {
      inline_recipe = text::trim_unicode(rest.substr(semi + 1));
      rest = rest.substr(0, semi);
    }
    if (rest.find('=') != std::string_view::npos) continue;  // a variable for that goal only
    // A static pattern rule ("objs: %.o: %.c") depends on what its second part names.
    if (const size_t second = rule_colon(rest); second != std::string_view::npos) rest = rest.substr(second + 1);
    Rule rule{make_words(trimmed.substr(0, colon)), make_words(rest), {}};
    if (!inline_recipe.empty()) rule.recipe.emplace_back(inline_recipe);
    m.rules.push_back(std::move(rule));
    in_rule = true;
  }
}

}  // namespace

Makefile parse(std::string_view text, const IncludeReader& include) {
  Reading r{{}, include, 0, {}};
  read_into(r, text, 0);
  r.m.variables = r.vars.list();
  return std::move(r.m);
}

bool has_rule(const Makefile& m, std::string_view goal) {
  return std::any_of(m.lines.begin(), m.lines.end(), [&](std::string_view line) {
    if (!line.starts_with(goal)) return false;
    std::string_view rest = line.substr(goal.size());
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    return rest.starts_with(':') && !rest.starts_with(":=");
  });
}

std::optional<std::string> goal_output(const Makefile& m, std::string_view goal, std::string_view ending) {
  // make runs in the Makefile's folder.
  Vars all(m.variables);
  if (!all.find("CURDIR")) all.set("CURDIR", ".");
  const Vars paths = path_variables(all, ending);
  constexpr int kDeepest = 8;                   // rules followed through their prerequisites
  int budget = 512;                             // goals looked up in all, whatever the file holds
  constexpr size_t kMostWritten = 64 << 20;     // bytes of text written out in all
  constexpr size_t kMostPatternRules = 1024;    // "%" rules tried for each goal
  size_t written_out = 0;
  // Text with its variables written out, while the budget lasts; past it the
  // text stays as it is written, and the lookup ends.
  auto expand = [&](std::string_view text, const Vars& vars) {
    if (written_out > kMostWritten) {
      budget = -1;
      return std::string(text);
    }
    std::string done = expanded(text, vars);
    written_out += done.size();
    return done;
  };
  // Each rule's goals written out once: patterns ("$(APP_NAME)-%") match by
  // them. Plain goals are found by name, so a lookup reads only the rules
  // that can match it.
  std::vector<std::vector<std::string>> goals(m.rules.size());
  std::unordered_map<std::string, std::vector<size_t>> by_name;
  std::vector<size_t> pattern_rules;
  for (size_t r = 0; r < m.rules.size(); ++r) {
    bool pattern = false;
    for (const std::string& written : m.rules[r].goals) {
      goals[r].push_back(expand(written, all));
      if (goals[r].back().find('%') != std::string::npos) {
        pattern = true;
      } else if (auto& rules = by_name[goals[r].back()]; rules.empty() || rules.back() != r) {
        rules.push_back(r);
      }
    }
    if (pattern && pattern_rules.size() < kMostPatternRules) pattern_rules.push_back(r);
  }
  std::vector<bool> seen(m.rules.size(), false);

  std::function<std::optional<std::string>(const std::string&, int)> from_goal =
      [&](const std::string& name, int depth) -> std::optional<std::string> {
    if (--budget < 0) return std::nullopt;
    // The rules that may make `name`, in the file's order.
    std::vector<size_t> candidates = pattern_rules;
    if (const auto named = by_name.find(name); named != by_name.end()) {
      std::vector<size_t> merged;
      std::merge(candidates.begin(), candidates.end(), named->second.begin(), named->second.end(),
                 std::back_inserter(merged));
      merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
      candidates = std::move(merged);
    }
    for (const size_t r : candidates) {
      if (seen[r] || budget < 0) continue;
      const Rule& rule = m.rules[r];
      for (size_t g = 0; g < rule.goals.size(); ++g) {
        const std::string& written = rule.goals[g];
        const auto stem = matches(goals[r][g], name);
        if (!stem) continue;
        seen[r] = true;
        const bool pattern = written.find('%') != std::string::npos;
        for (std::string line : rule.recipe) {
          if (!replace_all(line, "$@", pattern ? name : written, kLongest) ||
              !replace_all(line, "$*", *stem, kLongest))
            continue;
          if (auto found = recipe_output(expand(line, paths), ending)) return found;
          if (depth < kDeepest)
            for (const std::string& sub : sub_make_goals(line))
              if (auto found = from_goal(expand(sub, all), depth + 1)) return found;
        }
        for (std::string prerequisite : rule.prerequisites) {
          if (prerequisite == "|" || budget < 0) continue;
          if (pattern && !replace_all(prerequisite, "%", *stem, kLongest)) continue;
          if (depth < kDeepest)
            if (auto found = from_goal(expand(prerequisite, all), depth + 1)) return found;
          if (auto found = pattern_of(expand(prerequisite, paths), ending)) return found;
        }
        break;
      }
    }
    return std::nullopt;
  };
  return from_goal(std::string(goal), 0);
}

}  // namespace pl::detect::stacks::make
