// Stamping the release's version into a Go program through the linker.
#include "pl/detect/stacks/go_version.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "pl/detect/stacks/go.hpp"
#include "pl/detect/stacks/helpers.hpp"

namespace pl::detect::stacks::go {

namespace {

// Finds string variables called version or Version in the main packages that a `go build` command
// names, and extends the command's -ldflags with -X entries that set them. stamp_version reads the
// arguments, package_folders turns the package arguments into folders, and
// package_version_variables picks the Go files that count and passes their text through go_tokens
// and read_var_spec. The names come back up the same path and are joined to "main." for the
// linker. The command is changed only in the last step, so a false result leaves it as it was.
constexpr std::array<std::string_view, 2> kVersionNames = {"version", "Version"};

enum class Tok { word, text, newline, punct };
struct GoToken {
  Tok kind;
  // Points into the source being read, so tokens must not outlive it. A string literal keeps its
  // quotes: the literal "(" is three characters long and cannot be taken for a bracket.
  std::string_view text;
};

bool go_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Words, string literals, line ends and single punctuation; comments and
// rune literals dropped (a block comment over lines ends a line, as in Go).
std::vector<GoToken> go_tokens(std::string_view s) {
  std::vector<GoToken> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      out.push_back({Tok::newline, s.substr(i, 1)});
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (s.substr(i, 2) == "//") {
      i = std::min(s.find('\n', i), s.size());
    } else if (s.substr(i, 2) == "/*") {
      const size_t end = std::min(s.find("*/", i + 2), s.size());
      if (s.substr(i, end - i).find('\n') != std::string_view::npos) out.push_back({Tok::newline, "\n"});
      i = std::min(end + 2, s.size());
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != c && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, s.size());
      if (c == '"') out.push_back({Tok::text, s.substr(i, j - i)});
      i = j;
    } else if (c == '`') {
      const size_t end = std::min(s.find('`', i + 1), s.size());
      out.push_back({Tok::text, s.substr(i, std::min(end + 1, s.size()) - i)});
      i = std::min(end + 1, s.size());
    } else if (go_word_char(c)) {
      size_t j = i;
      while (j < s.size() && go_word_char(s[j])) ++j;
      out.push_back({Tok::word, s.substr(i, j - i)});
      i = j;
    } else {
      out.push_back({Tok::punct, s.substr(i, 1)});
      ++i;
    }
  }
  return out;
}

bool opens(std::string_view t) { return t == "(" || t == "[" || t == "{"; }
bool closes(std::string_view t) { return t == ")" || t == "]" || t == "}"; }

// One var spec: `a, b T = x, y`. The names it declares that the linker can
// set: string typed, each without a value or with a string literal.
void read_var_spec(std::span<const GoToken> spec, std::vector<std::string>& found) {
  // For `version, commit = "dev", "none"` this becomes version and commit, values becomes two
  // one-token spans, and only version is kept because commit is not in kVersionNames.
  std::vector<std::string_view> names;
  size_t i = 0;
  while (i < spec.size() && spec[i].kind == Tok::word) {
    names.push_back(spec[i].text);
    ++i;
    if (i < spec.size() && spec[i].text == ",") ++i;
    else break;
  }
  if (names.empty()) return;
  std::vector<GoToken> type;
  while (i < spec.size() && spec[i].text != "=") type.push_back(spec[i++]);
  const bool typed_string = type.size() == 1 && type[0].kind == Tok::word && type[0].text == "string";
  if (!type.empty() && !typed_string) return;
  std::vector<std::span<const GoToken>> values;
  if (i < spec.size()) {  // "="
    size_t start = ++i, depth = 0;
    // Runs one step past the last token, so the final value is closed without a comma after it.
    // Commas inside brackets do not split: `f(a, b), "x"` gives two values, not three.
    for (; i <= spec.size(); ++i) {
      if (i == spec.size() || (depth == 0 && spec[i].text == ",")) {
        values.push_back(spec.subspan(start, i - start));
        start = i + 1;
        continue;
      }
      if (opens(spec[i].text)) ++depth;
      if (closes(spec[i].text) && depth > 0) --depth;
    }
  } else if (!typed_string) {
    return;
  }
  for (size_t n = 0; n < names.size(); ++n) {
    if (std::ranges::find(kVersionNames, names[n]) == kVersionNames.end()) continue;
    // An empty list means `var version string`, which is accepted as it stands. `version, err =
    // load()` has two names but one value, so n is checked against the list before it is used as
    // an index.
    if (!values.empty()) {
      // A value the linker cannot replace: a call, a constant's name, a sum.
      if (n >= values.size() || values[n].size() != 1 || values[n][0].kind != Tok::text) continue;
    }
    if (std::ranges::find(found, names[n]) == found.end()) found.emplace_back(names[n]);
  }
}

// The folders a package argument names, relative to the command's folder:
// "." and "./x" one, "./x/..." each folder at or below x; none for an import path.
std::vector<fs::path> package_folders(const fs::path& root, std::string_view arg) {
  const bool all_below = arg == "./..." || arg.ends_with("/...");
  // "./..." keeps its slash and becomes "./", while "./cmd/..." loses four characters and becomes
  // "./cmd".
  if (all_below) arg.remove_suffix(arg == "./..." ? 3 : 4);
  if (!(arg == "." || arg.starts_with("./") || arg.starts_with("../") || arg.starts_with('/'))) return {};
  const fs::path top = (root / fs::path(arg)).lexically_normal();
  std::vector<fs::path> out{top};
  if (!all_below) return out;
  std::error_code ec;
  fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const std::string name = it->path().filename().string();
    // The folders Go itself passes over in a pattern.
    if (name.starts_with('.') || name.starts_with('_') || name == "testdata" || name == "vendor") {
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(it->path());
  }
  return out;
}

// The build flags that take the next word as their value (unless written "-flag=value").
constexpr std::array<std::string_view, 19> kValued = {
    "o",      "p",   "ldflags", "gcflags",       "asmflags", "tags",    "mod",      "modfile", "overlay", "pkgdir",
    "buildmode", "compiler", "gccgoflags", "installsuffix", "pgo", "toolexec", "C", "coverpkg", "covermode"};

// Expects a word that starts with a dash, since at least one character is cut off in any case.
// "--ldflags=-s" and "-ldflags" both give ldflags, so kValued needs one spelling for each flag.
std::string_view flag_name(std::string_view arg) {
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  return arg.substr(0, arg.find('='));
}

}  // namespace

// Walks the tokens at bracket depth 0, so a var inside a function body is passed over. Each spec
// is cut out as a span and given to read_var_spec, which keeps found free of duplicates.
std::vector<std::string> version_variables(std::string_view source) {
  const std::vector<GoToken> toks = go_tokens(source);
  std::vector<std::string> found;
  size_t depth = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    const GoToken& t = toks[i];
    if (opens(t.text)) ++depth;
    if (closes(t.text) && depth > 0) --depth;
    if (depth != 0 || t.kind != Tok::word || t.text != "var") continue;
    size_t j = i + 1;
    const bool block = j < toks.size() && toks[j].text == "(";
    if (block) ++j;
    // Specs end at a line end or ";" outside brackets; a block at its ")".
    size_t start = j, inner = 0;
    // inner counts brackets within one declaration, so line ends inside a call or a composite
    // literal do not split the spec. Empty lines in a block give empty specs, which read_var_spec
    // drops.
    for (; j < toks.size(); ++j) {
      const std::string_view w = toks[j].text;
      const bool ends_block = block && inner == 0 && w == ")";
      if (ends_block || (inner == 0 && (toks[j].kind == Tok::newline || w == ";"))) {
        read_var_spec(std::span(toks).subspan(start, j - start), found);
        start = j + 1;
        if (ends_block || !block) break;
        continue;
      }
      if (opens(w)) ++inner;
      if (closes(w) && inner > 0) --inner;
    }
    // The text ended with no line end or closing bracket after the last spec, so what is left from
    // start is still read.
    if (j == toks.size()) read_var_spec(std::span(toks).subspan(std::min(start, toks.size())), found);
    // The outer loop goes on after the terminator. Both brackets of a block are thus passed over
    // together and depth stays 0.
    i = j;
  }
  return found;
}

std::vector<std::string> package_version_variables(const fs::path& folder) {
  const Platform platform = this_platform();
  std::vector<std::string> found;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".go" && name_builds(it->path().filename().string(), platform))
      files.push_back(it->path());
  // Directory order is not specified; sorting keeps the order of the names, and so of the -X
  // entries, the same from run to run.
  std::ranges::sort(files);
  for (const auto& path : files) {
    auto text = read(path);
    if (!text) continue;
    const Header header = read_header(*text, platform);
    // stamp_version writes its keys as main.name, so variables of other packages must not get
    // through.
    if (!header.builds || header.package != "main") continue;
    for (auto& name : version_variables(*text))
      if (std::ranges::find(found, name) == found.end()) found.push_back(std::move(name));
  }
  return found;
}

bool stamp_version(model::CommandSpec& cmd, const fs::path& root, std::string_view version) {
  if (cmd.program != "go" || cmd.args.empty() || cmd.args[0] != "build" || version.empty()) return false;
  // The linker splits its flags at spaces and reads quotes: a version of
  // other characters is never handed to it.
  if (!std::ranges::all_of(version, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
               c == '+' || c == '_';
      }))
    return false;
  fs::path folder = root;
  std::vector<std::string_view> packages;
  std::optional<size_t> ldflags;  // the word that holds the value
  bool ldflags_inline = false;    // written "-ldflags=value"
  for (size_t i = 1; i < cmd.args.size(); ++i) {
    const std::string_view arg = cmd.args[i];
    if (arg == "--") {
      for (size_t k = i + 1; k < cmd.args.size(); ++k) packages.push_back(cmd.args[k]);
      break;
    }
    if (!arg.starts_with('-') || arg == "-") {
      packages.push_back(arg);
      continue;
    }
    const std::string_view name = flag_name(arg);
    const bool inline_value = arg.find('=') != std::string_view::npos;
    // In `-trimpath -o build/tool .` only -o is in kValued, so build/tool is skipped as its value
    // and "." is left as the package. A valued flag missing from the list would have its value
    // read as a package.
    const bool valued = std::ranges::find(kValued, name) != kValued.end();
    const size_t value_at = inline_value ? i : i + 1;
    // A valued flag as the last word has no value; stopping here keeps the i + 1 reads below
    // inside args.
    if (valued && !inline_value && i + 1 >= cmd.args.size()) break;
    if (name == "ldflags" && valued) {
      ldflags = value_at;
      ldflags_inline = inline_value;
    }
    if (name == "C" && valued)
      folder = folder / (inline_value ? std::string(arg.substr(arg.find('=') + 1)) : cmd.args[i + 1]);
    if (valued && !inline_value) ++i;
  }
  if (packages.empty()) packages.push_back(".");

  std::vector<std::string> names;
  for (std::string_view package : packages)
    for (const fs::path& dir : package_folders(folder, package))
      for (auto& name : package_version_variables(dir))
        if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  if (names.empty()) return false;

  // A copy, since args is written below. For "-ldflags=-s -w" eq is 8 and value starts as "-s -w";
  // with version 1.2.0 the word ends up as "-ldflags=-s -w -X main.version=1.2.0".
  const std::string current = ldflags ? cmd.args[*ldflags] : std::string();
  const size_t eq = ldflags_inline ? current.find('=') : 0;
  std::string value = ldflags_inline ? current.substr(eq + 1) : current;
  bool added = false;
  for (const auto& name : names) {
    const std::string key = "main." + name + "=";
    if (value.find(key) != std::string::npos) continue;  // the person's own -X wins
    if (!value.empty()) value += ' ';
    value += fmt::format("-X {}{}", key, version);
    added = true;
  }
  if (!added) return false;
  // Flags have to stand before the package arguments, so the new pair goes right after "build".
  if (!ldflags)
    cmd.args.insert(cmd.args.begin() + 1, {"-ldflags", value});
  else
    cmd.args[*ldflags] = ldflags_inline ? current.substr(0, eq + 1) + value : value;
  return true;
}

}  // namespace pl::detect::stacks::go
