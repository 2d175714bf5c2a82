// Lookups in project text, output patterns, proposed targets and the tool test.
#include <algorithm>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/text.hpp"
#include "pl/tools/user_path.hpp"

namespace pl::detect::stacks {

namespace {

// Calls f with each line, without "\n" or "\r\n"; stops when f returns true.
template <class F>
void each_line(std::string_view text, F f) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (f(line)) return;
    // Tested before the cut below: npos + 1 wraps to 0, so the last line would be cut by nothing
    // and read forever.
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// Splits a line into commands at ; | & and newlines, and each command into words at blanks. Quotes
// are dropped and keep blanks and separators inside a word: `npm run "a b" && ls` gives [npm, run,
// a b] and [ls]. A backslash is an ordinary character. The result holds at least one command, and
// a command may be empty, as after a trailing `;`.
std::vector<std::vector<std::string>> shell_commands(std::string_view line) {
  std::vector<std::vector<std::string>> out(1);
  std::string word;
  bool in_word = false;
  char quote = 0;
  auto end_word = [&] {
    if (in_word) out.back().push_back(std::exchange(word, {}));
    in_word = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      // The quote itself starts the word, so "" is pushed as an empty word instead of vanishing.
      in_word = true;
    } else if (c == ';' || c == '|' || c == '&' || c == '\n') {
      end_word();
      // Takes both characters of || or && as one separator; otherwise an empty command would stand
      // between the two.
      if ((c == '|' || c == '&') && i + 1 < line.size() && line[i + 1] == c) ++i;
      out.emplace_back();
    } else if (c == ' ' || c == '\t' || c == '\r') {
      end_word();
    } else {
      word += c;
      in_word = true;
    }
  }
  if (!quote) end_word();  // an unclosed quote is no word
  return out;
}

// Finds a key at the very start of a line, so indented (nested) keys never match. The colon must
// follow the key directly: `version: "1.2"` gives 1.2 for `version`, while `versions: 3` is passed
// over. An empty value does not end the search, and a later line with the same key can still
// answer.
std::optional<std::string> yaml_top(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  each_line(text, [&](std::string_view line) {
    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 1) != ":") return false;
    std::string_view v = text::trim_unicode(line.substr(key.size() + 1));
    while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
    if (v.empty()) return false;
    found = std::string(v);
    return true;
  });
  return found;
}

// Reads a quoted value after the key, in forms such as `key "1.2"`, `key = "1.2"` and
// `key("1.2")`. An unquoted or unclosed value is skipped and the search goes on to the next lines.
std::optional<std::string> gradle_value(std::string_view text, std::string_view key) {
  auto separator = [](char c) { return c == '\t' || c == ' ' || c == '(' || c == '='; };
  std::optional<std::string> found;
  each_line(text, [&](std::string_view raw) {
    std::string_view line = text::trim_unicode(raw);
    // The character after the key must be a separator, so looking up `versionName` does not stop
    // at `versionNameSuffix "x"`.
    if (!line.starts_with(key) || line.size() <= key.size() || !separator(line[key.size()])) return false;
    size_t i = key.size();
    while (i < line.size() && separator(line[i])) ++i;
    if (i == line.size()) return true;  // a key with nothing after it ends the lookup
    char quote = line[i];
    if (quote != '"' && quote != '\'') return false;
    size_t close = line.find(quote, i + 1);
    if (close == std::string_view::npos) return false;
    found = std::string(line.substr(i + 1, close - i - 1));
    return true;
  });
  return found;
}

// `ext` comes without its dot. Folders match as well as files, and the smallest stem in byte order
// wins, so the answer does not depend on the order in which the system lists the folder.
std::optional<std::string> first_with_ext(const fs::path& folder, std::string_view ext) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  const std::string dotted = "." + std::string(ext);
  std::optional<std::string> first;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name.extension() != dotted) continue;
    std::string stem = text::from_utf8_lossy(name.stem().native());
    if (!first || stem < *first) first = std::move(stem);
  }
  // A failed increment turns the iterator into the end one, which leaves the loop early; a
  // half-read folder gives no answer.
  if (ec) return std::nullopt;
  return first;
}

// Puts each special character in a class of its own, so it matches only itself: `a[1]` becomes
// `a[[]1[]]`. has_wildcard reads that form back as plain text.
std::string glob_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

bool has_wildcard(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*' || c == '?') return true;
    if (c != '[') continue;
    // Must accept exactly what glob_escape writes. Any other `[`, such as in `[ab]` or one left
    // unclosed, counts as a wildcard.
    if (i + 2 < pattern.size() && pattern[i + 2] == ']') {
      i += 2;  // "[x]": the one character x
      continue;
    }
    return true;
  }
  return false;
}

std::string out(std::string_view folder, std::string_view pattern) {
  if (folder.empty()) return std::string(pattern);
  return glob_escape(folder) + "/" + std::string(pattern);
}

model::Target target(std::string id, std::string name, model::Platform platform, model::Stack stack,
                     std::vector<model::CommandSpec> build, std::vector<std::string> outputs,
                     std::vector<std::string> extra_requires) {
  model::Target t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.platform = platform;
  t.stack = std::move(stack);
  t.outputs = std::move(outputs);
  t.enabled = true;
  // Tool names only: a program given as a path (./gradlew) is the project's own.
  auto add = [&](const std::string& word) {
    if (word.find('/') != std::string::npos) return;
    if (std::find(t.requires_.begin(), t.requires_.end(), word) != t.requires_.end()) return;
    t.requires_.push_back(word);
  };
  // The extra requirements come first, then the build programs, each name once in order of first
  // use.
  for (const auto& r : extra_requires) add(r);
  for (const auto& c : build) add(c.program);
  // Moved only now, because the loop above still reads the programs from it.
  t.build = std::move(build);
  return t;
}

model::Target off_host(model::Target t, std::string_view word) {
  std::string host = "host:" + std::string(word);
  // Removed before it is inserted at the front, so a second call with the same word leaves one
  // entry.
  std::erase(t.requires_, host);
  t.requires_.insert(t.requires_.begin(), std::move(host));
  t.enabled = false;
  return t;
}

std::string other_systems_note(model::Host host) {
  switch (host) {
    case model::Host::mac:
      return "Windows and Linux builds need a Windows or Linux machine (or CI), so they start switched off.";
    case model::Host::linux:
      return "Mac and Windows builds need a Mac or a Windows machine (or CI), so they start switched off.";
    case model::Host::windows:
      return "Mac and Linux builds need a Mac or a Linux machine (or CI), so they start switched off.";
  }
  return {};
}

bool has_dep(const json::Value& manifest, std::string_view name) {
  for (std::string_view key : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
    const json::Value* deps = manifest.find(key);
    // A section that is missing or is not an object is skipped, and the next one is tried.
    const json::Object* o = deps ? deps->as_object() : nullptr;
    if (o && o->contains(name)) return true;
  }
  return false;
}

bool on_path(std::string_view tool) {
  // A name, never a path: joined with a PATH entry it must stay inside it.
  if (tool.empty() || tool.find('/') != std::string_view::npos) return false;
  const std::string path = tools::quick_path();
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // An empty entry, which a shell takes for the current directory, is passed over.
    if (!entry.empty()) {
      std::string file = std::string(entry) + "/" + std::string(tool);
      struct stat st {};
      // stat follows links, so a link to a program counts. An execute bit for owner, group or
      // others is enough.
      if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// A uv.lock file chooses uv even where uv is not on the path; without one, an installed uv still
// comes before pipx. python3 is the last resort and is not looked for first.
model::CommandSpec python_build_command(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_regular_file(folder / "uv.lock", ec) || on_path("uv")) return model::CommandSpec("uv", {"build"});
  if (on_path("pipx")) return model::CommandSpec("pipx", {"run", "build"});
  return model::CommandSpec("python3", {"-m", "build"});
}

}  // namespace pl::detect::stacks
