// Where a package's build writes: named by its build script, its bundler's
// configuration or its task files, else guessed. webpack's configuration is
// read as the module it is: its output path, the ZIP a zip plugin writes and
// where its copy plugin puts an extension's manifest, with the paths it works
// out (`path.resolve(__dirname, …)`, names given to them) followed, not run.
#include "build_output.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "../js_text.hpp"
#include "common.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "web.hpp"

namespace pl::detect::stacks {

// A folder named in a build configuration, as a relative folder inside the
// package; none for the package itself, absolute paths and ones that climb out.
std::optional<std::string> usable_folder(std::optional<std::string> named) {
  if (!named) return std::nullopt;
  std::string_view v = *named;
  while (v.starts_with("./")) v.remove_prefix(2);
  while (v.size() > 1 && v.ends_with('/')) v.remove_suffix(1);
  const fs::path p(v);
  if (v.empty() || v == "." || p.is_absolute() || v.find("<%") != std::string_view::npos ||
      v.find("${") != std::string_view::npos || std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; }))
    return std::nullopt;
  return std::string(v);
}

namespace {

// The folder a gulp or Grunt task file writes into: of the folders its
// `dest(…)` calls or `dest:` settings name (a name given to a constant or a
// setting followed once), the one that holds all the others, else the one
// named most often, else the first.
std::optional<std::string> task_dest(std::string_view text) {
  // Task files name a handful; past that, the first ones decide.
  constexpr size_t kMostFolders = 256, kMostNames = 32;
  std::vector<std::string> folders;
  auto add = [&](std::optional<std::string> named) {
    if (folders.size() >= kMostFolders) return;
    if (auto f = usable_folder(std::move(named))) folders.push_back(std::move(*f));
  };
  for (const auto& v : extra::capture_all(R"(\bdest\s*\(\s*["'`]([^"'`]+)["'`])", text)) add(v);
  for (const auto& v : extra::capture_all(R"(\bdest\s*:\s*["'`]([^"'`]+)["'`])", text)) add(v);
  // `dest(DEST)` or `dest(paths.out)`: the text that name is given.
  std::vector<std::string> names;
  for (auto& name : extra::capture_all(R"(\bdest\s*\(\s*(?:[A-Za-z_$][\w$]*\.)?([A-Za-z_$][\w$]*)\s*[,)])", text))
    if (names.size() < kMostNames && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  for (const auto& name : names) {
    std::string escaped;  // "$" is a name's letter here, an anchor in the pattern
    for (char c : name) escaped += c == '$' ? std::string("\\$") : std::string(1, c);
    add(extra::capture(fmt::format(R"((?<![\w$]){}\s*[:=]\s*["'`]([^"'`]+)["'`])", escaped), text));
  }
  if (folders.empty()) return std::nullopt;
  auto holds = [](std::string_view outer, std::string_view inner) {
    return inner == outer || (inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '/');
  };
  for (const auto& f : folders)
    if (std::all_of(folders.begin(), folders.end(), [&](const std::string& o) { return holds(f, o); })) return f;
  const std::string* best = &folders.front();
  long best_count = 0;
  for (const auto& f : folders) {
    const long n = std::count(folders.begin(), folders.end(), f);
    if (n > best_count) {
      best = &f;
      best_count = n;
    }
  }
  return *best;
}

}  // namespace

namespace {

// A path a webpack configuration works out: `anchored` when it starts at
// the package's folder (`__dirname`, `process.cwd()`, `path.resolve`), its
// components normalised, none climbing out; else the text as written,
// relative to what it is joined to. The path is an output pattern: what is
// written in the file is escaped (`glob_escape`), and a "*" stands for what
// only the running build fills in, so it stays a wildcard.
struct Place {
  bool anchored = false;
  std::string path;
};

std::optional<std::string> normalised(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto part : parts) out += (out.empty() ? "" : "/") + std::string(part);
  return out;
}

std::optional<Place> joined(Place base, std::string_view more) {
  auto path = normalised(base.path + "/" + std::string(more));
  if (!path) return std::nullopt;
  return Place{base.anchored, std::move(*path)};
}

// Where `op` ("+", "||", "??", "?") first stands outside strings and brackets; npos when nowhere.
size_t top_level(std::string_view expr, std::string_view op) {
  int depth = 0;
  for (size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    if (c == '"' || c == '\'' || c == '`') i = js::string_end(expr, i);
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (depth == 0 && expr.substr(i, op.size()) == op) {
      // "??" and "?." are no condition's "?".
      if (op == "?" && (expr.substr(i, 2) == "??" || expr.substr(i, 2) == "?.")) {
        ++i;
        continue;
      }
      return i;
    }
  }
  return std::string_view::npos;
}

// The pieces of an expression at its top-level "+" signs.
std::vector<std::string_view> sum_pieces(std::string_view expr) {
  std::vector<std::string_view> out;
  for (size_t plus = top_level(expr, "+"); plus != std::string_view::npos; plus = top_level(expr, "+")) {
    out.push_back(js::trimmed(expr.substr(0, plus)));
    expr.remove_prefix(plus + 1);
  }
  out.push_back(js::trimmed(expr));
  return out;
}

constexpr int kPathHops = 8;  // names followed to the paths they are given

// What the build's webpack commands hand the configuration: the mode
// (`--mode production`) and the `--env` values (`--env browser=firefox`).
struct BuildArgs {
  std::optional<std::string> mode;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::pair<std::string, std::string>> vars;  // `BROWSER=firefox webpack`, `cross-env …`
};

// A configuration's text, its own folder relative to the package
// (`__dirname`; the build itself runs in the package's folder), what the
// build hands it and the names its exported function gives those: `(env, argv)`.
struct Scope {
  std::string_view code;
  std::string dirname;
  const BuildArgs* args = nullptr;
  std::vector<std::string> params;
  // Names looked up in all, across the configuration and its helpers: each
  // lookup reads the whole text, so an endless sum of names costs a few
  // hundred reads.
  int* lookups = nullptr;
};

// A name's declaration in the scope's text, while lookups are left.
std::optional<js::Declared> declared_in(const Scope& scope, std::string_view name) {
  if (scope.lookups && --*scope.lookups < 0) return std::nullopt;
  return js::declared(scope.code, name);
}

// The parameter names of a function whose parameters open at `open` ("(");
// empty for one that is destructured.
std::vector<std::string> parameter_names(std::string_view code, size_t open) {
  std::vector<std::string> out;
  const size_t close = js::matching(code, open);
  if (close == std::string_view::npos) return out;
  for (std::string_view piece : js::top_level_pieces(code.substr(open + 1, close - open - 1))) {
    piece = js::trimmed(piece.substr(0, piece.find_first_of("=:")));
    out.emplace_back(js::ident_at(piece, 0).size() == piece.size() ? piece : std::string_view());
  }
  return out;
}

// The parameters of the function the configuration exports, as webpack calls
// it with the --env values and its own arguments.
std::vector<std::string> exported_params(std::string_view code) {
  for (std::string_view marker : {"module.exports", "export default"}) {
    const size_t from = code.find(marker);
    if (from == std::string_view::npos) continue;
    size_t at = js::skip_space(code, from + marker.size());
    if (at < code.size() && code[at] == '=') at = js::skip_space(code, at + 1);
    for (int hops = 0; hops < kPathHops && at < code.size(); ++hops) {
      if (js::word_at(code, at, "async")) at = js::skip_space(code, at + 5);
      if (js::word_at(code, at, "function")) {
        at = js::skip_space(code, at + 8);
        at = js::skip_space(code, at + js::ident_at(code, at).size());
        return at < code.size() && code[at] == '(' ? parameter_names(code, at) : std::vector<std::string>{};
      }
      if (code[at] == '(') return parameter_names(code, at);
      const std::string_view name = js::ident_at(code, at);
      if (name.empty()) break;
      if (code.substr(js::skip_space(code, at + name.size()), 2) == "=>") return {std::string(name)};
      const auto d = js::declared(code, name);
      if (!d) break;
      at = js::skip_space(code, d->at);
    }
  }
  return {};
}

std::optional<Place> place_of(const Scope& scope, std::string_view expr, int hops = 0);

// A piece of a path's text as the build gives it: known, left unset (a
// --mode or --env the build does not pass, a variable its script does not
// set), or only known when it runs.
struct Piece {
  enum Kind { known, unset, unknown } kind = unknown;
  std::string text;
};

Piece piece_of(const Scope& scope, std::string_view expr, int hops = 0);

// The text of a piece in a path: what is not known matches any name.
std::string text_of(const Scope& scope, std::string_view expr, int hops = 0) {
  Piece p = piece_of(scope, expr, hops);
  return p.kind == Piece::known ? std::move(p.text) : std::string("*");
}

// A literal as written, what the build hands the configuration (its mode,
// an --env value, a variable its script sets), a name given one of these,
// and the fallback of `a || b`, `a ?? b` and `a ? a : b` when `a` is unset.
Piece piece_of(const Scope& scope, std::string_view expr, int hops) {
  expr = js::trimmed(expr);
  if (expr.empty() || hops > kPathHops) return {};
  if (auto text = js::literal_at(expr, 0); text && js::string_end(expr, 0) == expr.size() - 1)
    return {Piece::known, glob_escape(*text)};
  if (expr.front() == '(' && js::matching(expr, 0) == expr.size() - 1)
    return piece_of(scope, expr.substr(1, expr.size() - 2), hops + 1);
  for (std::string_view op : {"||", "??"})
    if (const size_t at = top_level(expr, op); at != std::string_view::npos) {
      Piece first = piece_of(scope, expr.substr(0, at), hops + 1);
      if (first.kind == Piece::unset || (first.kind == Piece::known && first.text.empty()))
        return piece_of(scope, expr.substr(at + op.size()), hops + 1);
      return first;
    }
  if (const size_t ask = top_level(expr, "?"); ask != std::string_view::npos) {
    // `process.env.browser ? process.env.browser : 'chrome'` is the first or the fallback.
    const std::string_view condition = js::trimmed(expr.substr(0, ask)), rest = expr.substr(ask + 1);
    const size_t colon = top_level(rest, ":");
    if (colon == std::string_view::npos || js::trimmed(rest.substr(0, colon)) != condition) return {};
    return piece_of(scope, fmt::format("{} || {}", condition, rest.substr(colon + 1)), hops + 1);
  }
  if (expr.front() == '`' && js::string_end(expr, 0) == expr.size() - 1) {
    std::string out;
    const std::string_view inner = expr.substr(1, expr.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner.substr(i, 2) == "${") {
        const size_t close = js::matching(inner, i + 1);
        if (close == std::string_view::npos) return {};
        out += text_of(scope, inner.substr(i + 2, close - i - 2), hops + 1);
        i = close;
      } else {
        out += glob_escape(inner.substr(i, 1));
      }
    }
    return {Piece::known, std::move(out)};
  }
  const std::string_view head = js::ident_at(expr, 0);
  if (head.empty()) return {};
  auto param = [&](size_t n) { return scope.params.size() > n && !scope.params[n].empty() && scope.params[n] == head; };
  auto given = [](const std::vector<std::pair<std::string, std::string>>* values, std::string_view key) -> Piece {
    if (values)
      for (const auto& [name, value] : *values)
        if (name == key) return {Piece::known, glob_escape(value)};
    return {Piece::unset, ""};
  };
  const auto* env = scope.args ? &scope.args->env : nullptr;
  // argv.mode, env.browser, argv.env.browser, process.env.BROWSER: what the build passed.
  const std::string_view rest = expr.substr(head.size());
  if (rest.starts_with('.')) {
    const std::string_view member = rest.substr(1);
    auto plain = [](std::string_view name) { return !name.empty() && js::ident_at(name, 0).size() == name.size(); };
    if (param(1) && member == "mode") {
      if (scope.args && scope.args->mode) return {Piece::known, glob_escape(*scope.args->mode)};
      return {Piece::unset, ""};
    }
    if (param(1) && member.starts_with("env.") && plain(member.substr(4))) return given(env, member.substr(4));
    if (param(0) && plain(member)) return given(env, member);
    if (head == "process" && member.starts_with("env.") && plain(member.substr(4)))
      return given(scope.args ? &scope.args->vars : nullptr, member.substr(4));
    return {};
  }
  if (!rest.empty()) return {};
  const auto d = declared_in(scope, head);
  if (!d || d->function) return {};
  return piece_of(scope, js::expression_at(scope.code, d->at), hops + 1);
}

// The text a `let` is given later on: each `name += …` after its declaration.
std::string added_to(const Scope& scope, std::string_view name, size_t from, int hops) {
  std::string out;
  const std::string_view code = scope.code;
  for (size_t at = code.find(name, from); at != std::string_view::npos; at = code.find(name, at + name.size())) {
    if (!js::word_at(code, at, name) || js::ident_at(code, at).size() != name.size()) continue;
    const size_t op = js::skip_space(code, at + name.size());
    if (code.substr(op, 2) != "+=") continue;
    const std::string_view added = js::expression_at(code, op + 2);
    for (std::string_view piece : sum_pieces(added)) out += text_of(scope, piece, hops + 1);
  }
  return out;
}

std::optional<Place> place_of(const Scope& scope, std::string_view expr, int hops) {
  const std::string_view code = scope.code;
  expr = js::trimmed(expr);
  if (expr.empty() || hops > kPathHops) return std::nullopt;
  if (expr == "__dirname" || expr == "import.meta.dirname") return Place{true, glob_escape(scope.dirname)};
  if (expr == "process.cwd()") return Place{true, ""};
  if (expr.front() == '(' && js::matching(expr, 0) == expr.size() - 1)
    return place_of(scope, expr.substr(1, expr.size() - 2), hops + 1);
  if (const auto pieces = sum_pieces(expr); pieces.size() > 1) {
    auto first = place_of(scope, pieces.front(), hops + 1);
    if (!first) return std::nullopt;
    std::string rest;
    for (size_t i = 1; i < pieces.size(); ++i) rest += text_of(scope, pieces[i], hops + 1);
    // "'../dist/' + browser": a relative path, normalised once it is joined to a folder.
    if (!first->anchored) return Place{false, first->path + rest};
    // "__dirname + '/dist'": the text goes on from the folder.
    return joined(*first, rest);
  }
  if (expr.front() == '`' && js::string_end(expr, 0) == expr.size() - 1) {
    // A template: its folder from where it starts, the rest as the build fills it in.
    std::string_view inner = expr.substr(1, expr.size() - 2);
    for (std::string_view start : {"${__dirname}", "${import.meta.dirname}", "${process.cwd()}"})
      if (inner.starts_with(start))
        return joined(Place{true, start == "${process.cwd()}" ? "" : glob_escape(scope.dirname)},
                      text_of(scope, fmt::format("`{}`", inner.substr(start.size())), hops + 1));
    const std::string text = text_of(scope, expr, hops + 1);
    if (text.starts_with('/')) return std::nullopt;
    return Place{false, text};
  }
  if (auto text = js::literal_at(expr, 0)) {
    if (text->starts_with('/')) return std::nullopt;  // a folder elsewhere on the machine
    return Place{false, glob_escape(*text)};  // normalised once it is joined to a folder
  }
  // path.resolve(…) and path.join(…), also imported on their own.
  const size_t open = expr.find('(');
  if (open != std::string_view::npos && js::matching(expr, open) == expr.size() - 1) {
    const std::string_view callee = js::trimmed(expr.substr(0, open));
    const bool resolve = callee == "path.resolve" || callee == "resolve" || callee == "path.posix.resolve";
    const bool join = callee == "path.join" || callee == "join" || callee == "path.posix.join";
    if (!resolve && !join) return std::nullopt;
    std::optional<Place> at;
    if (resolve) at = Place{true, ""};  // resolved from where the build runs: the package
    bool first = true;
    for (std::string_view arg : js::top_level_pieces(expr.substr(open + 1, expr.size() - open - 2))) {
      auto part = place_of(scope, arg, hops + 1);
      if (!part) {
        // A name the build fills in ("path.join(__dirname, 'dist', browser)").
        if (!at) return std::nullopt;
        part = Place{false, text_of(scope, arg, hops + 1)};
      }
      if (part->anchored || (join && first)) at = std::move(*part);
      else if (at) at = joined(*at, part->path);
      if (!at) return std::nullopt;
      first = false;
    }
    return at;
  }
  // A name: the path its declaration gives it, and what a `let` is given later.
  const std::string_view name = js::ident_at(expr, 0);
  if (name.size() != expr.size()) return std::nullopt;
  const auto d = declared_in(scope, name);
  if (!d || d->function) return std::nullopt;
  auto place = place_of(scope, js::expression_at(code, d->at), hops + 1);
  if (!place || d->constant) return place;
  const std::string more = added_to(scope, name, d->at, hops);
  if (more.empty()) return place;
  auto path = normalised(place->path + more);
  if (!path) return std::nullopt;
  return Place{place->anchored, std::move(*path)};
}

// The object literal a value is, or the one the name it gives is declared as.
std::optional<std::string_view> object_value(std::string_view code, std::string_view value, int hops = 0) {
  value = js::trimmed(value);
  if (value.starts_with('{') && js::matching(value, 0) == value.size() - 1) return value;
  const std::string_view name = js::ident_at(value, 0);
  if (hops > kPathHops || name.empty() || name.size() != value.size()) return std::nullopt;
  const auto d = js::declared(code, name);
  if (!d || d->function) return std::nullopt;
  const size_t at = js::skip_space(code, d->at);
  if (at >= code.size() || code[at] != '{') return object_value(code, js::expression_at(code, at), hops + 1);
  const size_t close = js::matching(code, at);
  if (close == std::string_view::npos) return std::nullopt;
  return code.substr(at, close - at + 1);
}

// The object literal that opens at `open`, braces included.
std::optional<std::string_view> object_at(std::string_view code, size_t open) {
  if (open >= code.size() || code[open] != '{') return std::nullopt;
  const size_t close = js::matching(code, open);
  if (close == std::string_view::npos) return std::nullopt;
  return code.substr(open, close - open + 1);
}

// The package folder's place of a path given relative to `base` unless anchored.
std::optional<std::string> inside(const Place& base, const Place& p) {
  if (p.anchored) return p.path;
  auto at = joined(base, p.path);
  if (!at) return std::nullopt;
  return at->path;
}

// The file name a zip plugin gives: text kept, what a template fills in any
// name, the ".zip" (or `extension`) after it.
std::string zip_name(std::string_view code, std::optional<std::string_view> filename, std::string_view extension,
                     int hops = 0) {
  std::string stem = "*";
  if (filename) {
    std::string_view f = js::trimmed(*filename);
    if (auto text = js::literal_at(f, 0)) {
      stem = glob_escape(text->substr(text->rfind('/') == std::string::npos ? 0 : text->rfind('/') + 1));
    } else if (f.size() >= 2 && f.front() == '`' && js::string_end(f, 0) == f.size() - 1) {
      stem.clear();
      for (size_t i = 1; i + 1 < f.size(); ++i) {
        if (f.substr(i, 2) == "${") {
          const size_t close = js::matching(f, i + 1);
          if (close == std::string_view::npos) break;
          if (!stem.ends_with('*')) stem += '*';
          i = close;
        } else {
          stem += glob_escape(f.substr(i, 1));
        }
      }
      if (const size_t slash = stem.rfind('/'); slash != std::string::npos) stem.erase(0, slash + 1);
    } else if (const std::string_view name = js::ident_at(f, 0); hops < kPathHops && !name.empty() && name.size() == f.size()) {
      if (auto d = js::declared(code, name); d && !d->function)
        return zip_name(code, js::expression_at(code, d->at), extension, hops + 1);
    }
  }
  if (stem.ends_with(".zip")) stem.resize(stem.size() - 4);
  return stem + "." + std::string(extension);
}

// The name the configuration gives a plugin it requires or imports.
std::optional<std::string> plugin_name(std::string_view code, std::initializer_list<const char*> packages) {
  for (const char* package : packages) {
    const std::string quoted = fmt::format(R"(["']{}["'])", package);
    for (const std::string& pattern :
         {fmt::format(R"((?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*=\s*require\(\s*{}\s*\))", quoted),
          fmt::format(R"(import\s+([A-Za-z_$][\w$]*)\s+from\s*{})", quoted)})
      if (auto name = extra::capture(pattern, code)) return name;
  }
  return std::nullopt;
}

// The object handed to each `new {name}(…)`.
std::vector<std::string_view> constructed(std::string_view code, std::string_view name) {
  constexpr size_t kMost = 64;  // each is cut out of the text on its own
  std::vector<std::string_view> out;
  for (size_t at = code.find("new"); at != std::string_view::npos && out.size() < kMost; at = code.find("new", at + 3)) {
    if (!js::word_at(code, at, "new")) continue;
    const size_t n = js::skip_space(code, at + 3);
    if (js::ident_at(code, n) != name) continue;
    const size_t paren = js::skip_space(code, n + name.size());
    if (paren >= code.size() || code[paren] != '(') continue;
    if (auto object = object_at(code, js::skip_space(code, paren + 1))) out.push_back(*object);
  }
  return out;
}

// Every object literal with a `from:` member (the copy plugin's patterns).
// One pass: each pattern's closing brace is found by the same walk that
// finds its `from:`, so objects that never close cost no second scan.
std::vector<std::string_view> copy_patterns(std::string_view code) {
  constexpr size_t kMost = 256;  // patterns looked at
  struct Open {
    size_t at;
    bool brace;
    size_t wanted = std::string_view::npos;  // the order its `from:` was found in
  };
  std::vector<Open> open;    // every bracket, as `js::matching` pairs them
  std::vector<size_t> braces;  // indexes into `open` of its "{"s
  std::vector<std::pair<size_t, std::string_view>> found;
  size_t wanted = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = js::string_end(code, i);
    } else if (c == '{' || c == '(' || c == '[') {
      if (c == '{') braces.push_back(open.size());
      open.push_back({i, c == '{'});
    } else if (c == '}' || c == ')' || c == ']') {
      if (open.empty()) continue;
      const Open closed = open.back();
      open.pop_back();
      if (closed.brace) braces.pop_back();
      if (closed.wanted != std::string_view::npos) found.emplace_back(closed.wanted, code.substr(closed.at, i - closed.at + 1));
    } else if (!braces.empty() && wanted < kMost && js::word_at(code, i, "from")) {
      const size_t colon = js::skip_space(code, i + 4);
      size_t before = i;
      while (before > 0 && (code[before - 1] == ' ' || code[before - 1] == '\t' || code[before - 1] == '\n' ||
                            code[before - 1] == '\r'))
        --before;
      // An object with several "from" members is one pattern.
      Open& object = open[braces.back()];
      if (colon < code.size() && code[colon] == ':' && before > 0 && (code[before - 1] == '{' || code[before - 1] == ',') &&
          object.wanted == std::string_view::npos)
        object.wanted = wanted++;
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string_view> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

// Whether a word of a shell command runs webpack.
bool webpack_word(const std::string& w) { return w == "webpack" || w == "webpack-cli" || w.ends_with("/webpack"); }

// The configuration file the build's webpack command names with --config
// (or -c), read from the command's words after webpack.
std::optional<std::string> named_config(const std::vector<const std::string*>& texts) {
  for (const std::string* text : texts)
    for (const auto& words : shell_commands(*text)) {
      auto w = std::find_if(words.begin(), words.end(), webpack_word);
      for (; w != words.end(); ++w) {
        for (std::string_view flag : {"--config", "-c"}) {
          std::optional<std::string> file;
          if (*w == flag && w + 1 != words.end()) file = *(w + 1);
          else if (w->starts_with(flag) && w->size() > flag.size() && (*w)[flag.size()] == '=') file = w->substr(flag.size() + 1);
          if (auto usable = usable_folder(std::move(file))) return usable;
        }
      }
    }
  return std::nullopt;
}

// The mode and --env values the build's first webpack command hands over.
BuildArgs build_args(const std::vector<const std::string*>& texts) {
  BuildArgs out;
  std::unordered_set<std::string> var_names, env_names;  // each name taken the first time it is given
  for (const std::string* text : texts)
    for (const auto& words : shell_commands(*text)) {
      auto webpack = std::find_if(words.begin(), words.end(), webpack_word);
      if (webpack == words.end()) continue;
      for (auto w = words.begin(); w != webpack; ++w) {
        const size_t eq = w->find('=');
        if (eq == std::string::npos || eq == 0 || js::ident_at(*w, 0).size() != eq) continue;
        const std::string name = w->substr(0, eq);
        if (var_names.insert(name).second) out.vars.emplace_back(name, w->substr(eq + 1));
      }
      for (auto w = webpack + 1; w != words.end(); ++w) {
        std::string_view word = *w;
        std::optional<std::string_view> value;
        const bool mode = word == "--mode" || word.starts_with("--mode=");
        const bool env = word == "--env" || word.starts_with("--env=");
        if (!mode && !env) continue;
        const std::string_view flag = mode ? "--mode" : "--env";
        if (word.size() > flag.size()) value = word.substr(flag.size() + 1);
        else if (w + 1 != words.end()) value = *++w;
        if (!value) continue;
        if (mode && !out.mode) out.mode = std::string(*value);
        if (env) {
          const size_t eq = value->find('=');
          const std::string key(value->substr(0, eq));
          const std::string given(eq == std::string_view::npos ? std::string_view("true") : value->substr(eq + 1));
          if (env_names.insert(key).second) out.env.emplace_back(key, given);
        }
      }
    }
  return out;
}

// The modules of the package a configuration requires or imports by a
// relative path ("./webpack/plugins"), relative to the package: where a
// helper sets plugins or output up.
std::vector<std::string> local_imports(std::string_view code, const std::string& dirname) {
  std::vector<std::string> out;
  std::unordered_set<std::string> listed;
  for (const auto& specifier : extra::capture_all(R"re((?:\brequire\s*\(|\bfrom)\s*["'](\.{1,2}/[^"'\n]+)["'])re", code)) {
    auto path = normalised(dirname + "/" + specifier);
    if (!path || path->empty() || !listed.insert(*path).second) continue;
    out.push_back(std::move(*path));
  }
  return out;
}

// The text of a local module (its endings tried as Node and the bundlers try them).
std::optional<std::pair<std::string, std::string>> module_text(const fs::path& folder, const std::string& path) {
  for (std::string_view ending : {"", ".js", ".cjs", ".mjs", ".ts", "/index.js"}) {
    const std::string file = path + std::string(ending);
    if (file.ends_with(".json") || !is_file(folder / file)) continue;
    if (auto text = read(folder / file)) return std::pair{file, std::move(*text)};
  }
  return std::nullopt;
}

// What webpack's configuration says: its output path (webpack's "dist" when
// it names none), the ZIP a zip plugin writes and where a copy plugin puts
// the manifest in `manifest_dir`, in the configuration or in the local
// modules it imports. None without a configuration that reads.
std::optional<BuildOutput> webpack_output(Acc& acc, const fs::path& folder, const std::string& rel,
                                          const json::Value& pkg, std::optional<std::string_view> manifest_dir) {
  constexpr size_t kMostModules = 8;  // helper modules read beside the configuration
  const std::vector<const std::string*> texts = build_texts(pkg);
  const BuildArgs args = build_args(texts);
  std::vector<std::string> files;
  if (auto named = named_config(texts)) files.push_back(*named);
  for (const char* file : {"webpack.config.js", "webpack.config.ts", "webpack.config.cjs", "webpack.config.mjs",
                           "webpack.config.babel.js"})
    if (std::find(files.begin(), files.end(), file) == files.end()) files.emplace_back(file);
  for (const auto& file : files) {
    auto text = read_noted(acc, folder, rel, file, "where its build writes is left out");
    if (!text) continue;
    // The configuration first, then the modules it imports.
    std::vector<std::string> codes{js::without_js_comments(*text)};
    std::vector<std::string> dirnames{fs::path(file).parent_path().generic_string()};
    for (const std::string& path : local_imports(codes.front(), dirnames.front())) {
      if (codes.size() > kMostModules) break;
      if (auto helper = module_text(folder, path)) {
        codes.push_back(js::without_js_comments(helper->second));
        dirnames.push_back(fs::path(helper->first).parent_path().generic_string());
      }
    }
    int lookups = 256;
    std::vector<Scope> scopes;
    for (size_t i = 0; i < codes.size(); ++i)
      scopes.push_back({codes[i], dirnames[i], &args, exported_params(codes[i]), &lookups});

    // output.path of the object the file exports, else of the first `output: {…}`, its own before its helpers'.
    std::optional<std::string_view> output_object;
    const Scope* output_scope = nullptr;
    for (const Scope& scope : scopes) {
      const std::string_view code = scope.code;
      if (auto open = js::exported_object(code))
        if (auto exported = object_at(code, *open))
          if (auto value = js::member(*exported, "output")) output_object = object_value(code, *value);
      if (!output_object)
        for (size_t at = code.find("output"); at != std::string_view::npos && !output_object; at = code.find("output", at + 6))
          if (js::word_at(code, at, "output") && code.substr(js::skip_space(code, at + 6), 1) == ":")
            output_object = object_at(code, js::skip_space(code, js::skip_space(code, at + 6) + 1));
      if (output_object) {
        output_scope = &scope;
        break;
      }
    }
    Place output{true, "dist"};
    bool output_known = false;
    if (output_object)
      if (auto path = js::member(*output_object, "path"))
        if (auto place = place_of(*output_scope, *path))
          if (auto at = inside(Place{true, ""}, *place); at && !at->empty()) {
            output = Place{true, std::move(*at)};
            output_known = true;
          }
    if (!output_known && output_object && !js::member(*output_object, "path")) output_known = true;  // webpack's own "dist"
    // A path only the running build works out: what is placed from it (the
    // zip's folder, a copy's "to") is not known either.
    const bool output_unplaced = !output_known && output_object;
    auto from_output = [&](const std::optional<Place>& place) -> std::optional<std::string> {
      if (!place || (output_unplaced && !place->anchored)) return std::nullopt;
      return inside(output, *place);
    };

    BuildOutput built{output.path, false, *text, std::nullopt, false};
    for (const Scope& scope : scopes) {
      const std::string_view code = scope.code;
      auto zip = plugin_name(code, {"zip-webpack-plugin", "zip-file-webpack-plugin"});
      if (!zip) continue;
      for (std::string_view options : constructed(code, *zip)) {
        std::optional<std::string> dir = from_output(Place{false, ""});
        if (auto path = js::member(options, "path")) dir = from_output(place_of(scope, *path));
        if (!dir || dir->empty()) continue;
        std::string extension = "zip";
        if (auto ext = js::member(options, "extension"))
          if (auto literal = js::literal_at(*ext, 0)) extension = glob_escape(*literal);
        built.zip = *dir + "/" + zip_name(code, js::member(options, "filename"), extension);
        break;
      }
      if (built.zip) break;
    }
    if (manifest_dir) {
      const std::string manifest = out(*manifest_dir, "manifest.json");
      for (const Scope& scope : scopes) {
        for (std::string_view pattern : copy_patterns(scope.code)) {
          auto from_v = js::member(pattern, "from");
          auto from = from_v ? place_of(scope, *from_v) : std::nullopt;
          if (!from) continue;
          Place context{true, ""};
          if (auto c = js::member(pattern, "context"))
            if (auto place = place_of(scope, *c)) context = Place{true, inside(Place{true, ""}, *place).value_or("")};
          const std::optional<std::string> source = inside(context, *from);
          if (!source) continue;
          const bool file_copy = *source == manifest;
          // `from` is the copy plugin's own glob, read here as the text it is.
          const bool folder_copy = *source == glob_escape(*manifest_dir) || *source == out(*manifest_dir, "[*]") ||
                                   *source == out(*manifest_dir, "[*][*]") ||
                                   *source == out(*manifest_dir, "[*][*]/[*]");
          if (!file_copy && !folder_copy) continue;
          std::optional<std::string> into = from_output(Place{false, ""});
          if (auto to = js::member(pattern, "to")) {
            into = from_output(place_of(scope, *to));
            // A file copied to a file name, or to a name template ("[name][ext]"), lands in that name's folder.
            const size_t slash = into ? into->rfind('/') : std::string::npos;
            const std::string_view last = into ? std::string_view(*into).substr(slash == std::string::npos ? 0 : slash + 1) : "";
            if (into && file_copy && (last.ends_with(".json") || last.find('[') != std::string_view::npos))
              into = slash == std::string::npos ? std::string() : into->substr(0, slash);
          }
          if (!into || into->empty()) continue;
          built.folder = *into;
          built.copies_manifest = true;
          break;
        }
        if (built.copies_manifest) break;
      }
      // No rule says where the add-on lands: the folder below the output
      // that holds the manifest once the build has run.
      if (!built.copies_manifest && !built.zip && !output_known) built.folder = output.path + "/**";
      built.search = has_wildcard(built.folder);
    }
    return built;
  }
  return std::nullopt;
}

}  // namespace

std::vector<const std::string*> build_texts(const json::Value& pkg) {
  const json::Value* scripts_v = pkg.find("scripts");
  const json::Object* scripts = scripts_v ? scripts_v->as_object() : nullptr;
  const json::Value* build_v = scripts ? scripts->find("build") : nullptr;
  const std::string* build = build_v ? build_v->as_string() : nullptr;
  if (!build) return {};
  std::vector<const std::string*> texts{build};
  web::ScriptCalls calls(*build);
  for (const auto& [name, value] : *scripts)
    if (name != "build" && value.as_string() && calls.calls(name)) texts.push_back(value.as_string());
  return texts;
}

BuildOutput build_output(Acc& acc, const fs::path& folder, const std::string& rel, const json::Value& pkg,
                         std::optional<std::string_view> manifest_dir) {
  const json::Value* script = pkg.at_path({"scripts", "build"});
  if (const std::string* s = script ? script->as_string() : nullptr)
    if (auto named = usable_folder(extra::capture(
            R"((?:--outDir|--out-dir|--outdir|--dist-dir|--output-path)[= ]+["']?([^\s"'&;|]+))", *s)))
      return {glob_escape(*named), false, *s, std::nullopt, false};
  struct Config {
    std::initializer_list<const char*> files;
    const char* pattern;  // none: webpack's, read as a module
  };
  const Config configs[] = {
      {{"vite.config.ts", "vite.config.js", "vite.config.mts", "vite.config.mjs"}, R"(outDir\s*:\s*["']([^"']+)["'])"},
      {{}, nullptr},
      {{"rollup.config.js", "rollup.config.mjs", "rollup.config.ts"}, R"(\bdir\s*:\s*["']([^"']+)["'])"},
      {{"esbuild.config.js", "esbuild.config.mjs", "build.mjs", "build.js"}, R"(\boutdir\s*:\s*["']([^"']+)["'])"},
  };
  for (const Config& c : configs) {
    if (!c.pattern) {
      if (auto built = webpack_output(acc, folder, rel, pkg, manifest_dir)) return std::move(*built);
      continue;
    }
    for (const char* config : c.files)
      if (auto text = read(folder / config))
        if (auto named = usable_folder(extra::capture(c.pattern, *text)))
          return {glob_escape(*named), false, std::move(*text), std::nullopt, false};
  }
  for (const char* tasks : {"gulpfile.js", "gulpfile.mjs", "gulpfile.cjs", "gulpfile.ts", "gulpfile.babel.js",
                            "Gruntfile.js", "Gruntfile.cjs", "Gruntfile.ts", "gruntfile.js"})
    if (auto text = read(folder / tasks))
      if (auto named = task_dest(*text)) return {glob_escape(*named), false, std::move(*text), std::nullopt, false};
  if (is_dir(folder / "build") && !is_dir(folder / "dist")) return {"build", true, "", std::nullopt, false};
  return {"dist", true, "", std::nullopt, false};
}

}  // namespace pl::detect::stacks
