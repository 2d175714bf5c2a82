// Configuration modules: the object a JavaScript or TypeScript configuration
// file exports, or that the function it exports returns, cut out of the text
// with strings, template strings and comments respected. Nothing is run: a
// value the module computes is left out and named.
#include <algorithm>
#include <deque>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "js_text.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/json5.hpp"

namespace pl::detect::stacks::js {

// How many names, calls and returns one export is followed through.
constexpr int kMaxHops = 8;

// The end of a string, template string or character that opens at `at`: the
// index of its closing quote (the text's size when it never closes).
size_t string_end(std::string_view text, size_t at) {
  const char quote = text[at];
  size_t i = at + 1;
  for (; i < text.size() && text[i] != quote; ++i)
    if (text[i] == '\\') ++i;
  return std::min(i, text.size());
}

bool opener(char c) { return c == '{' || c == '(' || c == '['; }
bool closer(char c) { return c == '}' || c == ')' || c == ']'; }
bool quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The index of the bracket that closes the one at `open`; npos when it never closes.
size_t matching(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quote(c)) {
      i = string_end(text, i);
    } else if (opener(c)) {
      ++depth;
    } else if (closer(c) && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// JavaScript without its comments; strings of all three quotes kept whole.
std::string without_js_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (quote(c)) {
      const size_t end = std::min(string_end(text, i) + 1, text.size());
      out.append(text, i, end - i);
      i = end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      out += ' ';
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The first index at or after `at` that is no white space.
size_t skip_space(std::string_view code, size_t at) {
  while (at < code.size() && space(code[at])) ++at;
  return at;
}

// The identifier at `at` (empty when none starts there).
std::string_view ident_at(std::string_view code, size_t at) {
  size_t n = at;
  while (n < code.size() && ident_char(code[n])) ++n;
  return code.substr(at, n - at);
}

// Whether the word `word` stands at `at` on its own. Only the word's own
// length is looked at, so a scan that asks at every character of a long
// token stays linear.
bool word_at(std::string_view code, size_t at, std::string_view word) {
  if (at > code.size() || code.size() - at < word.size() || code.substr(at, word.size()) != word) return false;
  if (at > 0 && ident_char(code[at - 1])) return false;
  return at + word.size() == code.size() || !ident_char(code[at + word.size()]);
}

// Calls `visit` (with its index) for each character of the text that stands
// outside strings and outside brackets opened in the text, until it returns
// true; gives that index, or npos.
template <class Visit>
size_t scan_top_level(std::string_view text, Visit visit) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote(c)) {
      i = string_end(text, i);
    } else if (opener(c)) {
      ++depth;
    } else if (closer(c)) {
      // A closer of a bracket opened before the text ends the text's level.
      if (--depth < 0) return std::string_view::npos;
    } else if (depth == 0 && visit(i)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The first top-level `wanted` of the text; npos when there is none.
size_t top_level_find(std::string_view text, char wanted) {
  return scan_top_level(text, [&](size_t i) { return text[i] == wanted; });
}

// The pieces of a list between brackets split at top-level commas.
std::vector<std::string_view> top_level_pieces(std::string_view inner) {
  std::vector<std::string_view> pieces;
  for (size_t comma = top_level_find(inner, ','); comma != std::string_view::npos; comma = top_level_find(inner, ',')) {
    pieces.push_back(inner.substr(0, comma));
    inner.remove_prefix(comma + 1);
  }
  pieces.push_back(inner);
  return pieces;
}

using Found = Result<size_t>;  // where the object's "{" stands in the code

Found no_object(std::string_view why) { return std::unexpected(msg(std::string(why))); }

Found object_of(std::string_view code, size_t at, int hops);

// The last `return` directly in the block whose "{" is at `open`, followed
// to its object.
Found returned_object(std::string_view code, size_t open, int hops) {
  const size_t close = matching(code, open);
  if (close == std::string_view::npos) return no_object("its function never closes");
  std::optional<size_t> last;
  const std::string_view body = code.substr(open + 1, close - open - 1);
  scan_top_level(body, [&](size_t i) {
    if (word_at(code, open + 1 + i, "return")) last = open + 1 + i + 6;
    return false;
  });
  if (!last) return no_object("its function returns no object Portlark can find");
  return object_of(code, *last, hops + 1);
}

// Past a TypeScript return type written after a function's parameters
// (`at` just past them), to the arrow or the body.
size_t past_return_type(std::string_view code, size_t at) {
  size_t i = skip_space(code, at);
  if (i >= code.size() || code[i] != ':') return i;
  ++i;
  while (i < code.size() && (ident_char(code[i]) || space(code[i]) || std::string_view(".<>,[]|&").find(code[i]) != std::string_view::npos) &&
         code.substr(i, 2) != "=>")
    ++i;
  return i;
}

// After an arrow function's parameters (`at` just past them): its body's object.
std::optional<Found> arrow_body(std::string_view code, size_t at, int hops) {
  size_t i = past_return_type(code, at);
  if (code.substr(i, 2) != "=>") return std::nullopt;
  i = skip_space(code, i + 2);
  if (i < code.size() && code[i] == '{') return returned_object(code, i, hops);
  return object_of(code, i, hops + 1);
}

// A `function` at `at`: the object its body returns.
Found function_object(std::string_view code, size_t at, int hops) {
  size_t i = skip_space(code, at + 8);
  if (i < code.size() && code[i] == '*') return no_object("it exports a generator, not a plain object");
  i = skip_space(code, i + ident_at(code, i).size());
  if (i >= code.size() || code[i] != '(') return no_object("its function has no parameter list Portlark can read");
  const size_t params = matching(code, i);
  if (params == std::string_view::npos) return no_object("its function never closes");
  const size_t body = code.find('{', params);
  if (body == std::string_view::npos) return no_object("its function has no body");
  return returned_object(code, body, hops);
}

std::optional<Declared> declared(std::string_view code, std::string_view name) {
  for (std::string_view decl : {"const", "let", "var", "function"}) {
    for (size_t from = 0; (from = code.find(decl, from)) != std::string_view::npos; from += decl.size()) {
      if (!word_at(code, from, decl)) continue;
      const size_t n = skip_space(code, from + decl.size());
      if (ident_at(code, n) != name) continue;
      if (decl == "function") return Declared{from, true};
      const size_t eq = code.find('=', n + name.size());
      if (eq == std::string_view::npos) continue;
      return Declared{eq + 1, false, decl == "const"};
    }
  }
  return std::nullopt;
}

// What a name stands for: the value its `const`, `let` or `var` declaration
// gives it, or the function it declares.
Found named_object(std::string_view code, std::string_view name, int hops) {
  const auto d = declared(code, name);
  if (!d) return no_object(fmt::format("it exports {}, which Portlark cannot follow to a plain object", name));
  return d->function ? function_object(code, d->at, hops + 1) : object_of(code, d->at, hops + 1);
}

// The object the expression at `at` evaluates to, when that can be seen
// without running anything: an object literal, a parenthesised one, an arrow
// function or function returning one, `defineConfig(…)` around one, or a
// name declared as one of these.
Found object_of(std::string_view code, size_t at, int hops) {
  if (hops > kMaxHops) return no_object("it is built in more steps than Portlark follows");
  size_t i = skip_space(code, at);
  if (i >= code.size()) return no_object("it exports nothing Portlark can find");
  if (word_at(code, i, "async")) i = skip_space(code, i + 5);
  if (word_at(code, i, "defineConfig")) {
    i = skip_space(code, i + 12);
    if (i < code.size() && code[i] == '(') return object_of(code, i + 1, hops + 1);
  }
  const char c = code[i];
  if (c == '{') return i;
  if (c == '(') {
    const size_t close = matching(code, i);
    if (close == std::string_view::npos) return no_object("its exported value never closes");
    if (auto body = arrow_body(code, close + 1, hops)) return std::move(*body);
    return object_of(code, i + 1, hops + 1);  // only parentheses around the value
  }
  if (word_at(code, i, "function")) return function_object(code, i, hops);
  const std::string_view name = ident_at(code, i);
  if (name.empty() || name == "class" || name == "new")
    return no_object("it exports a function or an expression, not a plain object");
  if (auto body = arrow_body(code, i + name.size(), hops)) return std::move(*body);  // `config => ({…})`
  const size_t after = skip_space(code, i + name.size());
  if (after < code.size() && (code[after] == '(' || code[after] == '.' || code[after] == '['))
    return no_object("it exports a function or an expression, not a plain object");
  return named_object(code, name, hops);
}

// Where the exported value starts: after `module.exports =` or `export default`.
Found exported_object(std::string_view code) {
  for (std::string_view marker : {"module.exports", "export default"}) {
    for (size_t from = 0; (from = code.find(marker, from)) != std::string_view::npos; from += marker.size()) {
      if (from > 0 && ident_char(code[from - 1])) continue;
      size_t at = skip_space(code, from + marker.size());
      if (at < code.size() && code[at] == '=') ++at;
      return object_of(code, at, 0);
    }
  }
  return no_object("it exports nothing Portlark can find");
}

// A key as written: a name, a number or a quoted string; none for a computed one.
std::optional<std::string> member_key(std::string_view key) {
  key = trimmed(key);
  if (key.empty() || key.front() == '[') return std::nullopt;
  if (key.front() == '"' || key.front() == '\'') {
    auto parsed = json::parse_json5(key);
    const std::string* s = parsed ? parsed->as_string() : nullptr;
    if (!s) return std::nullopt;
    return *s;
  }
  if (ident_at(key, 0).size() != key.size()) return std::nullopt;
  return std::string(key);
}

// The string literal that starts at `at` and ends the expression there (a
// ";", ",", closing bracket or line end follows it); a template string only
// when nothing is filled in.
std::optional<std::string> literal_at(std::string_view code, size_t at) {
  at = skip_space(code, at);
  if (at >= code.size() || !quote(code[at])) return std::nullopt;
  const size_t end = string_end(code, at);
  if (end >= code.size()) return std::nullopt;
  size_t next = end + 1;
  while (next < code.size() && (code[next] == ' ' || code[next] == '\t')) ++next;
  if (next < code.size() && std::string_view(";,)}]\r\n").find(code[next]) == std::string_view::npos) return std::nullopt;
  const std::string_view text = code.substr(at, end - at + 1);
  if (text.front() == '`') {
    if (text.find("${") != std::string_view::npos || text.find('\\') != std::string_view::npos) return std::nullopt;
    return std::string(text.substr(1, text.size() - 2));
  }
  auto parsed = json::parse_json5(text);
  const std::string* s = parsed ? parsed->as_string() : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

// The local modules a configuration imports names from ("./env"), read once
// each through the reader it was given, a few at most.
struct Modules {
  const ModuleReader* read = nullptr;
  std::deque<std::pair<std::string, std::string>> loaded;  // specifier, code without comments
  int left = 8;
  // Names looked up in all: each lookup reads the whole text, so a file of
  // endless members costs a few hundred reads, not one for each of them.
  int lookups = 256;
  std::unordered_set<std::string> spreads;  // the objects already listed in ConfigModule::spreads

  std::optional<std::string_view> code_of(std::string_view specifier) {
    for (const auto& [named, code] : loaded)
      if (named == specifier) return std::string_view(code);
    if (!read || !*read || left <= 0) return std::nullopt;
    --left;
    auto text = (*read)(specifier);
    if (!text) return std::nullopt;
    loaded.emplace_back(std::string(specifier), without_js_comments(*text));
    return std::string_view(loaded.back().second);
  }
};

// Where a name comes from when another module gives it: that module's
// specifier and the name there (`import { A as NAME } from "./env"`, `import
// NAME from "./env"` for its default, `const { A: NAME } = require("./env")`).
struct Imported {
  std::string specifier;
  std::string name;
};

std::optional<Imported> imported(std::string_view code, std::string_view name) {
  auto names_in = [&](std::string_view list, std::string_view separator) -> std::optional<std::string> {
    for (std::string_view piece : top_level_pieces(list)) {
      piece = trimmed(piece);
      if (piece.starts_with("type ")) piece = trimmed(piece.substr(5));
      const size_t as = piece.find(separator);
      const std::string_view exported = trimmed(piece.substr(0, as));
      const std::string_view local = as == std::string_view::npos ? exported : trimmed(piece.substr(as + separator.size()));
      if (local == name && !exported.empty()) return std::string(exported);
    }
    return std::nullopt;
  };
  for (size_t at = code.find("import"); at != std::string_view::npos; at = code.find("import", at + 6)) {
    if (!word_at(code, at, "import")) continue;
    size_t i = skip_space(code, at + 6);
    std::optional<std::string> exported;
    if (i < code.size() && code[i] == '{') {
      const size_t close = matching(code, i);
      if (close == std::string_view::npos) continue;
      exported = names_in(code.substr(i + 1, close - i - 1), " as ");
      i = close + 1;
    } else if (ident_at(code, i) == name) {
      exported = "default";
      i += name.size();
    }
    if (!exported) continue;
    i = skip_space(code, i);
    if (!word_at(code, i, "from")) continue;
    if (auto specifier = literal_at(code, i + 4)) return Imported{std::move(*specifier), std::move(*exported)};
  }
  for (size_t at = code.find("require"); at != std::string_view::npos; at = code.find("require", at + 7)) {
    if (!word_at(code, at, "require")) continue;
    size_t paren = skip_space(code, at + 7);
    if (paren >= code.size() || code[paren] != '(') continue;
    auto specifier = literal_at(code, paren + 1);
    if (!specifier) continue;
    // Back from `require` over "=" to the braces of the names it gives.
    size_t eq = at;
    while (eq > 0 && space(code[eq - 1])) --eq;
    if (eq == 0 || code[eq - 1] != '=') continue;
    size_t close = eq - 1;
    while (close > 0 && space(code[close - 1])) --close;
    if (close == 0 || code[close - 1] != '}') continue;
    int depth = 0;
    size_t open = close - 1;
    for (;; --open) {
      if (code[open] == '}') ++depth;
      else if (code[open] == '{' && --depth == 0) break;
      if (open == 0) break;
    }
    if (code[open] != '{') continue;
    if (auto exported = names_in(code.substr(open + 1, close - 1 - open - 1), ":"))
      return Imported{std::move(*specifier), std::move(*exported)};
  }
  return std::nullopt;
}

// A name's declaration, in the code or in the local module it is imported from.
struct Resolved {
  std::string_view code;
  Declared declared;
};

std::optional<Resolved> resolve(std::string_view code, std::string_view name, Modules& modules, int hops) {
  if (hops > kMaxHops || --modules.lookups < 0) return std::nullopt;
  if (name == "default") {
    for (size_t at = code.find("export default"); at != std::string_view::npos; at = code.find("export default", at + 14))
      if (word_at(code, at, "export")) return Resolved{code, Declared{at + 14, false, true}};
    return std::nullopt;
  }
  if (auto d = declared(code, name)) return Resolved{code, *d};
  auto from = imported(code, name);
  if (!from) return std::nullopt;
  auto other = modules.code_of(from->specifier);
  if (!other) return std::nullopt;
  return resolve(*other, from->name, modules, hops + 1);
}

// Where the branch taken when its condition does not hold starts, when the
// expression at `at` is a choice (`cond ? a : b`); none for anything else.
// `?.` and `??` are no choices.
std::optional<size_t> otherwise_at(std::string_view code, size_t at) {
  at = skip_space(code, at);
  const std::string_view text = code.substr(at);
  int open_choices = 0;
  const size_t stop = scan_top_level(text, [&](size_t i) {
    const char c = text[i];
    if (c == ';' || c == ',') return true;
    // The statement goes on past a line end only into its choice (`cond\n  ? a\n  : b`).
    if (c == '\n' && open_choices == 0) return skip_space(text, i) >= text.size() || text[skip_space(text, i)] != '?';
    if (c == '?' && ((i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '.')) || (i > 0 && text[i - 1] == '?')))
      return false;
    if (c == '?') ++open_choices;
    return c == ':' && open_choices > 0 && --open_choices == 0;
  });
  if (stop == std::string_view::npos || text[stop] != ':') return std::nullopt;
  return at + stop + 1;
}

// The string literal at `at`, or the one the `const` named there holds
// (`return APP_NAME;`), in `whole` or the local module it comes from.
std::optional<std::string> text_at(std::string_view code, size_t at, std::string_view whole, Modules& modules,
                                   int hops = 0) {
  if (auto literal = literal_at(code, at)) return literal;
  if (hops > kMaxHops) return std::nullopt;
  // A choice (`IS_DEV ? "Lark (Dev)" : "Lark"`) gives what a build that sets nothing gets.
  if (auto otherwise = otherwise_at(code, at)) return text_at(code, *otherwise, whole, modules, hops + 1);
  at = skip_space(code, at);
  const std::string_view name = ident_at(code, at);
  if (name.empty()) return std::nullopt;
  size_t next = at + name.size();
  while (next < code.size() && (code[next] == ' ' || code[next] == '\t')) ++next;
  if (next < code.size() && std::string_view(";,)}]\r\n").find(code[next]) == std::string_view::npos) return std::nullopt;
  const auto found = resolve(whole, name, modules, hops);
  if (!found || found->declared.function || !found->declared.constant) return std::nullopt;
  return text_at(found->code, found->declared.at, found->code, modules, hops + 1);
}

// The string a `const` of the file (or of a local module it imports from)
// holds, or a call of such a function gives: one whose last `return` directly
// in its body (or arrow body) is a string literal or such a `const`,
// whatever it is handed. Returns inside conditions before it are passed
// over: the last one is what the app is called when none of them holds.
std::optional<std::string> returned_literal(std::string_view whole, std::string_view call, Modules& modules) {
  call = trimmed(call);
  if (otherwise_at(call, 0)) return text_at(call, 0, whole, modules);
  const std::string_view name = ident_at(call, 0);
  if (!name.empty() && name.size() == call.size()) return text_at(call, 0, whole, modules);
  const size_t open = skip_space(call, name.size());
  if (name.empty() || open >= call.size() || call[open] != '(' || matching(call, open) != call.size() - 1)
    return std::nullopt;
  const auto found = resolve(whole, name, modules, 0);
  if (!found) return std::nullopt;
  const std::string_view code = found->code;
  size_t i = skip_space(code, found->declared.at);
  if (word_at(code, i, "async")) return std::nullopt;  // a promise, not a string
  const bool function = found->declared.function || word_at(code, i, "function");
  if (function) {
    i = skip_space(code, i + 8);
    i = skip_space(code, i + ident_at(code, i).size());
  }
  // The parameters: a list, or an arrow's one name.
  size_t after;
  if (i < code.size() && code[i] == '(') {
    const size_t close = matching(code, i);
    if (close == std::string_view::npos) return std::nullopt;
    after = close + 1;
  } else if (!function && !ident_at(code, i).empty()) {
    after = i + ident_at(code, i).size();
  } else {
    return std::nullopt;
  }
  size_t body = past_return_type(code, after);
  if (!function) {
    if (code.substr(body, 2) != "=>") return std::nullopt;
    body = skip_space(code, body + 2);
    if (body < code.size() && code[body] != '{') return text_at(code, body, code, modules);
  }
  if (body >= code.size() || code[body] != '{') return std::nullopt;
  const size_t close = matching(code, body);
  if (close == std::string_view::npos) return std::nullopt;
  // The last return of a closing `else { … }` (the branch taken when none
  // of the conditions holds), else the last at the body's own level, else
  // its only one anywhere.
  struct Returns {
    std::optional<size_t> last, only, closing_else;
    int count = 0;
  };
  auto returns_in = [&](size_t open, size_t end) {
    Returns r;
    int depth = 0;
    for (size_t k = open + 1; k < end; ++k) {
      const char c = code[k];
      if (quote(c)) {
        k = string_end(code, k);
      } else if (opener(c)) {
        ++depth;
      } else if (closer(c)) {
        --depth;
      } else if (word_at(code, k, "return")) {
        ++r.count;
        r.only = k + 6;
        if (depth == 0) r.last = k + 6;
      } else if (depth == 0 && word_at(code, k, "else")) {
        const size_t block = skip_space(code, k + 4);
        const size_t block_end = block < end && code[block] == '{' ? matching(code, block) : std::string_view::npos;
        r.closing_else.reset();
        if (block_end != std::string_view::npos && block_end < end) {
          size_t after = block_end + 1;
          while (after < end && (space(code[after]) || code[after] == ';')) ++after;
          if (after == end) r.closing_else = block;
        }
      }
    }
    return r;
  };
  const Returns all = returns_in(body, close);
  // A return before a closing else is one of the conditions'.
  std::optional<size_t> last =
      all.closing_else ? returns_in(*all.closing_else, matching(code, *all.closing_else)).last : all.last;
  if (!last && all.count == 1) last = all.only;
  if (!last) return std::nullopt;
  return text_at(code.substr(0, close + 1), *last, code, modules);
}

// How deep objects are read member by member; deeper ones are read whole.
constexpr int kMaxObjectDepth = 32;

// The members of the object literal `text` (its braces included) that are
// plain data; the others are named in `module.computed`.
json::Value plain_members(std::string_view code, std::string_view text, const std::string& prefix, ConfigModule& module,
                          Modules& modules, int depth = 0) {
  // Members by key, a later one of a key in the first one's place: found
  // through an index, so an object of endless members is read in one pass.
  std::vector<json::Member> members;
  std::unordered_map<std::string, size_t> index;
  struct {
    std::vector<json::Member>& members;
    std::unordered_map<std::string, size_t>& index;
    void set(const std::string& key, json::Value value) {
      if (const auto [at, added] = index.try_emplace(key, members.size()); !added) members[at->second].second = std::move(value);
      else members.emplace_back(key, std::move(value));
    }
  } out{members, index};
  for (std::string_view piece : top_level_pieces(text.substr(1, text.size() - 2))) {
    piece = trimmed(piece);
    if (piece.empty()) continue;
    if (piece.starts_with("...")) {
      if (modules.spreads.insert(prefix).second) module.spreads.push_back(prefix);
      continue;
    }
    const size_t colon = top_level_find(piece, ':');
    if (colon == std::string_view::npos) {
      // A shorthand member or a method: a value the module works out.
      if (auto key = member_key(ident_at(piece, 0)); key && !key->empty()) module.computed.push_back(prefix + *key);
      continue;
    }
    const auto key = member_key(piece.substr(0, colon));
    if (!key) continue;
    const std::string_view value = trimmed(piece.substr(colon + 1));
    if (value.starts_with('{') && matching(value, 0) == value.size() - 1 && depth < kMaxObjectDepth) {
      out.set(*key, plain_members(code, value, prefix + *key + ".", module, modules, depth + 1));
      continue;
    }
    if (auto parsed = json::parse_json5(value)) {
      out.set(*key, std::move(*parsed));
      continue;
    }
    // A template string with nothing filled in is plain text.
    if (value.size() >= 2 && value.front() == '`' && string_end(value, 0) == value.size() - 1 &&
        value.find("${") == std::string_view::npos && value.find('\\') == std::string_view::npos) {
      out.set(*key, json::Value(value.substr(1, value.size() - 2)));
      continue;
    }
    // A function of the file that gives the same text whatever happens.
    if (auto literal = returned_literal(code, value, modules)) {
      out.set(*key, json::Value(std::move(*literal)));
      continue;
    }
    module.computed.push_back(prefix + *key);
  }
  json::Object object;
  object.reserve(members.size());
  for (auto& [key, value] : members) object.push_back_unchecked(std::move(key), std::move(value));
  if (json::object_order() == json::ObjectOrder::Sorted) object.sort_keys();
  return json::Value(std::move(object));
}

std::optional<std::string_view> member(std::string_view object, std::string_view key) {
  if (object.size() < 2) return std::nullopt;
  for (std::string_view piece : top_level_pieces(object.substr(1, object.size() - 2))) {
    piece = trimmed(piece);
    const size_t colon = top_level_find(piece, ':');
    if (colon == std::string_view::npos) {
      if (ident_at(piece, 0) == key && piece.size() == key.size()) return piece;  // `{ path }`
      continue;
    }
    if (member_key(piece.substr(0, colon)) == key) return trimmed(piece.substr(colon + 1));
  }
  return std::nullopt;
}

std::string_view expression_at(std::string_view code, size_t at) {
  at = skip_space(code, at);
  int depth = 0;
  size_t i = at;
  for (; i < code.size(); ++i) {
    const char c = code[i];
    if (quote(c)) {
      i = string_end(code, i);
    } else if (opener(c)) {
      ++depth;
    } else if (closer(c)) {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && (c == ',' || c == ';' || c == '\n')) {
      break;
    }
  }
  return trimmed(code.substr(at, std::min(i, code.size()) - at));
}

}  // namespace pl::detect::stacks::js

namespace pl::detect::stacks {

Result<ConfigModule> parse_config_module(std::string_view text, const ModuleReader& modules) {
  const std::string plain = js::without_js_comments(text);
  const std::string_view code = plain;
  const size_t open = PL_TRY(js::exported_object(code));
  const size_t close = js::matching(code, open);
  if (close == std::string_view::npos) return std::unexpected(msg("its exported object never closes"));
  ConfigModule module;
  js::Modules imported;
  imported.read = &modules;
  module.value = js::plain_members(code, code.substr(open, close - open + 1), "", module, imported);
  return module;
}

std::optional<std::string> read_local_module(const fs::path& folder, std::string_view specifier) {
  // Only a module of the project, beside the configuration or below it.
  if (!specifier.starts_with("./")) return std::nullopt;
  const fs::path rel = fs::path(specifier).lexically_normal();
  if (rel.empty() || rel.is_absolute() ||
      std::any_of(rel.begin(), rel.end(), [](const fs::path& part) { return part == ".."; }))
    return std::nullopt;
  for (std::string_view ending : {"", ".ts", ".js", ".mjs", ".cjs", ".mts", ".cts", "/index.ts", "/index.js"}) {
    const fs::path file = folder / (rel.native() + std::string(ending));
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    if (auto text = read(file)) return text;
  }
  return std::nullopt;
}

std::optional<Result<ConfigModule>> read_config_module(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  const fs::path folder = path.parent_path();
  return parse_config_module(*text, [&](std::string_view specifier) { return read_local_module(folder, specifier); });
}

std::optional<Result<json::Value>> parse_exported_object(std::string_view text) {
  const std::string plain = js::without_js_comments(text);
  const std::string_view code = plain;
  auto open = js::exported_object(code);
  if (!open) return std::unexpected(std::move(open.error()));
  const size_t close = js::matching(code, *open);
  if (close == std::string_view::npos) return std::unexpected(msg("its exported object never closes"));
  auto value = json::parse_json5(code.substr(*open, close - *open + 1));
  if (!value) return std::unexpected(msg(fmt::format("its object is not plain data: {}", value.error().display())));
  return std::move(*value);
}

std::optional<Result<json::Value>> read_exported_object(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  return parse_exported_object(*text);
}

}  // namespace pl::detect::stacks
