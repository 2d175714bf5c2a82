// Where a package's build writes: named by its build script, its bundler's
// configuration or its task files, else guessed. webpack's configuration is
// read as the module it is: its output path, the ZIP a zip plugin writes and
// where its copy plugin puts an extension's manifest, with the paths it works
// out (`path.resolve(__dirname, …)`, names given to them) followed, not run.
#include "build_output.hpp"

#include <algorithm>
#include <functional>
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
  std::vector<std::string> folders;
  auto add = [&](std::optional<std::string> named) {
    if (auto f = usable_folder(std::move(named))) folders.push_back(std::move(*f));
  };
  for (const auto& v : extra::capture_all(R"(\bdest\s*\(\s*["'`]([^"'`]+)["'`])", text)) add(v);
  for (const auto& v : extra::capture_all(R"(\bdest\s*:\s*["'`]([^"'`]+)["'`])", text)) add(v);
  // `dest(DEST)` or `dest(paths.out)`: the text that name is given.
  for (const auto& name : extra::capture_all(R"(\bdest\s*\(\s*(?:[A-Za-z_$][\w$]*\.)?([A-Za-z_$][\w$]*)\s*[,)])", text)) {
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
// relative to what it is joined to.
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

// The pieces of an expression at its top-level "+" signs.
std::vector<std::string_view> sum_pieces(std::string_view expr) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t from = 0;
  for (size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    if (c == '"' || c == '\'' || c == '`') i = js::string_end(expr, i);
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == '+' && depth == 0) {
      out.push_back(js::trimmed(expr.substr(from, i - from)));
      from = i + 1;
    }
  }
  out.push_back(js::trimmed(expr.substr(std::min(from, expr.size()))));
  return out;
}

constexpr int kPathHops = 8;  // names followed to the paths they are given

// The configuration's text, and its own folder relative to the package
// (`__dirname`; the build itself runs in the package's folder).
struct Scope {
  std::string_view code;
  std::string dirname;
};

std::optional<Place> place_of(const Scope& scope, std::string_view expr, int hops = 0) {
  const std::string_view code = scope.code;
  expr = js::trimmed(expr);
  if (expr.empty() || hops > kPathHops) return std::nullopt;
  if (expr == "__dirname") return Place{true, scope.dirname};
  if (expr == "process.cwd()") return Place{true, ""};
  if (expr.front() == '(' && js::matching(expr, 0) == expr.size() - 1)
    return place_of(scope, expr.substr(1, expr.size() - 2), hops + 1);
  if (const auto pieces = sum_pieces(expr); pieces.size() > 1) {
    auto first = place_of(scope, pieces.front(), hops + 1);
    if (!first) return std::nullopt;
    std::string rest;
    for (size_t i = 1; i < pieces.size(); ++i) {
      auto text = js::literal_at(pieces[i], 0);
      if (!text) return std::nullopt;
      rest += *text;
    }
    // "__dirname + '/dist'": the text goes on from the folder.
    return joined(*first, rest);
  }
  if (expr.front() == '`' && js::string_end(expr, 0) == expr.size() - 1) {
    std::string_view inner = expr.substr(1, expr.size() - 2);
    for (std::string_view start : {"${__dirname}", "${process.cwd()}"})
      if (inner.starts_with(start) && inner.find("${", start.size()) == std::string_view::npos)
        return joined(Place{true, start == "${__dirname}" ? scope.dirname : ""}, inner.substr(start.size()));
  }
  if (auto text = js::literal_at(expr, 0)) {
    if (text->starts_with('/')) return std::nullopt;  // a folder elsewhere on the machine
    return Place{false, std::move(*text)};  // normalised once it is joined to a folder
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
      if (!part) return std::nullopt;
      if (part->anchored || (join && first)) at = std::move(*part);
      else if (at) at = joined(*at, part->path);
      if (!at) return std::nullopt;
      first = false;
    }
    return at;
  }
  // A name: the path its declaration gives it.
  const std::string_view name = js::ident_at(expr, 0);
  if (name.size() != expr.size()) return std::nullopt;
  const auto d = js::declared(code, name);
  if (!d || d->function) return std::nullopt;
  return place_of(scope, js::expression_at(code, d->at), hops + 1);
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
  std::vector<std::string_view> out;
  for (size_t at = code.find("new"); at != std::string_view::npos; at = code.find("new", at + 3)) {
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
std::vector<std::string_view> copy_patterns(std::string_view code) {
  std::vector<std::string_view> out;
  std::vector<size_t> open;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = js::string_end(code, i);
    } else if (c == '{') {
      open.push_back(i);
    } else if (c == '}') {
      if (!open.empty()) open.pop_back();
    } else if (!open.empty() && js::word_at(code, i, "from")) {
      const size_t colon = js::skip_space(code, i + 4);
      size_t before = i;
      while (before > 0 && (code[before - 1] == ' ' || code[before - 1] == '\t' || code[before - 1] == '\n' ||
                            code[before - 1] == '\r'))
        --before;
      if (colon < code.size() && code[colon] == ':' && before > 0 && (code[before - 1] == '{' || code[before - 1] == ','))
        if (auto object = object_at(code, open.back()))
          if (std::find(out.begin(), out.end(), *object) == out.end()) out.push_back(*object);
    }
  }
  return out;
}

// The configuration file the build's webpack command names with --config.
std::optional<std::string> named_config(const json::Value& pkg) {
  const json::Value* scripts_v = pkg.find("scripts");
  const json::Object* scripts = scripts_v ? scripts_v->as_object() : nullptr;
  const json::Value* build_v = scripts ? scripts->find("build") : nullptr;
  const std::string* build = build_v ? build_v->as_string() : nullptr;
  if (!build) return std::nullopt;
  std::vector<const std::string*> texts{build};
  for (const auto& [name, value] : *scripts)
    if (name != "build" && value.as_string() && web::calls_script(*build, name)) texts.push_back(value.as_string());
  for (const std::string* text : texts)
    if (auto file = usable_folder(extra::capture(R"(\bwebpack\b[^&|;]*?(?:--config|-c)[= ]+["']?([^\s"'&;|]+))", *text)))
      return file;
  return std::nullopt;
}

// What webpack's configuration says: its output path (webpack's "dist" when
// it names none), the ZIP a zip plugin writes and where a copy plugin puts
// the manifest in `manifest_dir`. None without a configuration that reads.
std::optional<BuildOutput> webpack_output(Acc& acc, const fs::path& folder, const std::string& rel,
                                          const json::Value& pkg, std::optional<std::string_view> manifest_dir) {
  std::vector<std::string> files;
  if (auto named = named_config(pkg)) files.push_back(*named);
  for (const char* file : {"webpack.config.js", "webpack.config.ts", "webpack.config.cjs", "webpack.config.mjs",
                           "webpack.config.babel.js"})
    if (std::find(files.begin(), files.end(), file) == files.end()) files.emplace_back(file);
  for (const auto& file : files) {
    auto text = read_noted(acc, folder, rel, file, "where its build writes is left out");
    if (!text) continue;
    const std::string plain = js::without_js_comments(*text);
    const std::string_view code = plain;
    const Scope scope{code, fs::path(file).parent_path().generic_string()};

    // output.path of the object the file exports, else of the first `output: {…}`.
    std::optional<std::string_view> output_object;
    if (auto open = js::exported_object(code))
      if (auto exported = object_at(code, *open))
        if (auto value = js::member(*exported, "output")) output_object = object_value(code, *value);
    if (!output_object)
      for (size_t at = code.find("output"); at != std::string_view::npos && !output_object; at = code.find("output", at + 6))
        if (js::word_at(code, at, "output") && code.substr(js::skip_space(code, at + 6), 1) == ":")
          output_object = object_at(code, js::skip_space(code, js::skip_space(code, at + 6) + 1));
    Place output{true, "dist"};
    if (output_object)
      if (auto path = js::member(*output_object, "path"))
        if (auto place = place_of(scope, *path))
          if (auto at = inside(Place{true, ""}, *place); at && !at->empty()) output = Place{true, std::move(*at)};

    BuildOutput built{output.path, false, *text, std::nullopt, false};
    if (auto zip = plugin_name(code, {"zip-webpack-plugin", "zip-file-webpack-plugin"})) {
      for (std::string_view options : constructed(code, *zip)) {
        std::optional<std::string> dir = output.path;
        if (auto path = js::member(options, "path")) {
          auto place = place_of(scope, *path);
          dir = place ? inside(output, *place) : std::nullopt;
        }
        if (!dir || dir->empty()) continue;
        std::string extension = "zip";
        if (auto ext = js::member(options, "extension"))
          if (auto text = js::literal_at(*ext, 0)) extension = glob_escape(*text);
        built.zip = glob_escape(*dir) + "/" + zip_name(code, js::member(options, "filename"), extension);
        break;
      }
    }
    if (manifest_dir) {
      const std::string manifest = out(*manifest_dir, "manifest.json");
      for (std::string_view pattern : copy_patterns(code)) {
        auto from_v = js::member(pattern, "from");
        auto from = from_v ? place_of(scope, *from_v) : std::nullopt;
        if (!from) continue;
        Place context{true, ""};
        if (auto c = js::member(pattern, "context"))
          if (auto place = place_of(scope, *c)) context = Place{true, inside(Place{true, ""}, *place).value_or("")};
        const std::optional<std::string> source = inside(context, *from);
        if (!source) continue;
        const bool file_copy = *source == manifest;
        const bool folder_copy = *source == *manifest_dir || *source == out(*manifest_dir, "*") ||
                                 *source == out(*manifest_dir, "**") || *source == out(*manifest_dir, "**/*");
        if (!file_copy && !folder_copy) continue;
        std::optional<std::string> into = output.path;
        if (auto to = js::member(pattern, "to")) {
          auto place = place_of(scope, *to);
          into = place ? inside(output, *place) : std::nullopt;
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
    }
    return built;
  }
  return std::nullopt;
}

}  // namespace

BuildOutput build_output(Acc& acc, const fs::path& folder, const std::string& rel, const json::Value& pkg,
                         std::optional<std::string_view> manifest_dir) {
  const json::Value* script = pkg.at_path({"scripts", "build"});
  if (const std::string* s = script ? script->as_string() : nullptr)
    if (auto named = usable_folder(extra::capture(
            R"((?:--outDir|--out-dir|--outdir|--dist-dir|--output-path)[= ]+["']?([^\s"'&;|]+))", *s)))
      return {*named, false, *s, std::nullopt, false};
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
          return {*named, false, std::move(*text), std::nullopt, false};
  }
  for (const char* tasks : {"gulpfile.js", "gulpfile.mjs", "gulpfile.cjs", "gulpfile.ts", "gulpfile.babel.js",
                            "Gruntfile.js", "Gruntfile.cjs", "Gruntfile.ts", "gruntfile.js"})
    if (auto text = read(folder / tasks))
      if (auto named = task_dest(*text)) return {*named, false, std::move(*text), std::nullopt, false};
  if (is_dir(folder / "build") && !is_dir(folder / "dist")) return {"build", true, "", std::nullopt, false};
  return {"dist", true, "", std::nullopt, false};
}

}  // namespace pl::detect::stacks
