// Custom builds, after the walk: when nothing proposed a build, a folder's
// package.json build script or Makefile goal becomes one, with a note that
// says it was guessed.
#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "web.hpp"

namespace pl::detect::stacks::extra {

namespace {

struct Kind {
  std::string_view label;     // names the source in the note
  std::string_view fallback;  // output folder when none exists yet
};
constexpr Kind kScript{"package.json build script", "dist"};
constexpr Kind kMakefile{"Makefile", "build"};

// `rel` equals `chosen` or lies below it, whole components only; the root
// ("") holds every folder.
bool below(std::string_view rel, std::string_view chosen) {
  if (chosen.empty() || rel == chosen) return true;
  return rel.size() > chosen.size() && rel.starts_with(chosen) && rel[chosen.size()] == '/';
}

std::string shown(const std::string& rel, std::string_view file) {
  return rel.empty() ? std::string(file) : rel + "/" + std::string(file);
}

// The first of "Makefile", "makefile", "GNUmakefile" that reads; one that is
// there but does not read is noted.
std::optional<std::string> makefile_text(Acc& acc, const fs::path& folder, const std::string& rel) {
  for (const char* name : {"Makefile", "makefile", "GNUmakefile"}) {
    const fs::path file = folder / name;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) continue;
    auto text = fsx::read_project_text(file, kProjectFileLimit);
    if (text) return std::move(*text);
    acc.note(fmt::format("{} could not be read ({}), so its goals are left out.", shown(rel, name),
                         text.error().display()));
  }
  return std::nullopt;
}

// A rule for `goal` starting in the first column: "goal:" or "goal::", never
// the assignment "goal := ...".
bool rule_for(std::string_view line, std::string_view goal) {
  if (!line.starts_with(goal)) return false;
  std::string_view rest = line.substr(goal.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\v' ||
                           rest.front() == '\f' || rest.front() == '\r'))
    rest.remove_prefix(1);
  return rest.starts_with(':') && !rest.starts_with(":=");
}

bool has_rule(std::string_view text, std::string_view goal) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (rule_for(line, goal)) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

// `make build`, `make dist` or plain `make` for an "all" rule, in that order
// of preference; none without a readable Makefile or any of the three rules.
std::optional<CommandSpec> make_command(Acc& acc, const fs::path& folder, const std::string& rel) {
  std::optional<std::string> text = makefile_text(acc, folder, rel);
  if (!text) return std::nullopt;
  if (has_rule(*text, "build")) return CommandSpec("make", {"build"});
  if (has_rule(*text, "dist")) return CommandSpec("make", {"dist"});
  if (has_rule(*text, "all")) return CommandSpec("make", {});
  return std::nullopt;
}

// The Makefile's variables that hold paths ("APP := build/$(NAME).app"):
// set in the first column with ":=", "::=", "?=" or "=", their values
// holding a "/" or `ending`. Names and versions are left out: as words they
// change from release to release, so they stay wildcards.
std::vector<std::pair<std::string, std::string>> path_variables(std::string_view text, std::string_view ending) {
  std::vector<std::pair<std::string, std::string>> vars;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t n = 0;
    while (n < line.size() && (std::isalnum(static_cast<unsigned char>(line[n])) || line[n] == '_')) ++n;
    if (n == 0) continue;
    std::string_view rest = text::trim_unicode_start(line.substr(n));
    for (std::string_view op : {"::=", ":=", "?=", "="}) {
      if (!rest.starts_with(op)) continue;
      const std::string_view value = text::trim_unicode(rest.substr(op.size()));
      if (value.find('/') != std::string_view::npos || value.find(ending) != std::string_view::npos)
        vars.emplace_back(std::string(line.substr(0, n)), std::string(value));
      break;
    }
  }
  return vars;
}

// The line with the path variables' references written out, a few rounds
// deep and never past a length no recipe line reaches.
std::string with_paths(std::string_view line, const std::vector<std::pair<std::string, std::string>>& vars) {
  constexpr size_t kLongest = 64 * 1024;
  std::string out(line);
  for (int round = 0; round < 4; ++round) {
    bool changed = false;
    for (const auto& [name, value] : vars)
      for (const std::string& ref : {"$(" + name + ")", "${" + name + "}"})
        for (size_t at = out.find(ref); at != std::string::npos; at = out.find(ref, at + value.size())) {
          if (out.size() - ref.size() + value.size() > kLongest) return out;
          out.replace(at, ref.size(), value);
          changed = true;
        }
    if (!changed) break;
  }
  return out;
}

// The first word of the goal's recipe (or its own line) that names a file
// ending in `ending`, or a path inside one, as a pattern: variables that hold
// paths are written out, the others match any name. None when the goal names
// no such file inside the folder.
std::optional<std::string> goal_output(std::string_view text, std::string_view goal, std::string_view ending) {
  const auto vars = path_variables(text, ending);
  bool in_goal = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (rule_for(line, goal)) {
      in_goal = true;
    } else if (!line.starts_with('\t')) {
      if (in_goal && !text::trim_unicode(line).empty()) break;
      continue;
    }
    if (!in_goal) continue;
    std::string word;
    auto take = [&]() -> std::optional<std::string> {
      std::string_view w = word;
      while (!w.empty() && (w.front() == '"' || w.front() == '\'' || w.front() == '(')) w.remove_prefix(1);
      while (!w.empty() && (w.back() == '"' || w.back() == '\'' || w.back() == ';' || w.back() == ')' || w.back() == '/'))
        w.remove_suffix(1);
      while (w.starts_with("./")) w.remove_prefix(2);
      // A path inside the app names the app: "build/Lark.app/Contents/MacOS".
      if (!w.ends_with(ending))
        if (const size_t inside = w.find(std::string(ending) + "/"); inside != std::string_view::npos)
          w = w.substr(0, inside + ending.size());
      if (!w.ends_with(ending) || w.size() <= ending.size() || w.starts_with('/') || w.find("..") != w.npos ||
          w.find('=') != w.npos)
        return std::nullopt;
      std::string pattern;
      for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == '$' && i + 1 < w.size() && (w[i + 1] == '(' || w[i + 1] == '{')) {
          const size_t close = w.find(w[i + 1] == '(' ? ')' : '}', i);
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
    };
    // The rule's own line: only what follows the colon.
    if (!line.starts_with('\t')) line = line.substr(line.find(':') + 1);
    // Words split at blanks outside quotes, as the shell splits them.
    char quote = 0;
    for (char c : with_paths(line, vars) + " ") {
      if (quote ? c == quote : (c == '"' || c == '\'')) quote = quote ? 0 : c;
      if (!quote && (c == ' ' || c == '\t')) {
        if (auto found = take()) return found;
        word.clear();
      } else {
        word += c;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void make_app_goals(Acc& acc, const fs::path& folder, const std::string& rel_dir, model::Stack stack) {
  const auto text = makefile_text(acc, folder, rel_dir);
  if (!text) return;
  struct Goal {
    const char* goal;
    const char* id;
    const char* name;
    const char* ending;
  };
  for (const Goal& g : {Goal{"app", "macos-app", "macOS app (make app)", ".app"},
                        Goal{"dmg", "macos-dmg", "macOS disk image (make dmg)", ".dmg"}}) {
    if (!has_rule(*text, g.goal)) continue;
    const std::string output = goal_output(*text, g.goal, g.ending).value_or(std::string("**/*") + g.ending);
    acc.target(g.id, rel_dir,
               target(g.id, g.name, model::Platform::mac_o_s, stack, {CommandSpec("make", {g.goal}).in_dir(rel_dir)},
                      {out(rel_dir, output)}));
  }
}

void custom_builds(Acc& acc) {
  const std::vector<BuildCandidate> candidates = std::exchange(acc.build_candidates, {});
  if (!acc.targets.empty() || !acc.crate_targets.empty()) {
    // Beside the builds found, a Makefile that makes the app or its disk
    // image still counts: a Cargo workspace's root bundles its members.
    for (const BuildCandidate& c : candidates) {
      if (std::any_of(acc.claimed.begin(), acc.claimed.end(), [&](const fs::path& p) { return fsx::inside(c.folder, p); }))
        continue;
      const bool crate = is_file(c.folder / "Cargo.toml");
      const size_t before = acc.targets.size();
      make_app_goals(acc, c.folder, c.rel, crate ? model::Stack::rust_crate : model::Stack::other_named("Custom build"));
      if (!crate && acc.targets.size() > before) acc.stack(model::Stack::other_named("Custom build"));
    }
    return;
  }

  const model::Stack stack = model::Stack::other_named("Custom build");
  std::vector<std::string> chosen;
  for (const BuildCandidate& c : candidates) {
    if (std::any_of(acc.claimed.begin(), acc.claimed.end(), [&](const fs::path& p) { return fsx::inside(c.folder, p); }))
      continue;
    if (std::any_of(chosen.begin(), chosen.end(), [&](const std::string& done) { return below(c.rel, done); }))
      continue;

    std::vector<CommandSpec> commands;
    const Kind* kind = nullptr;
    const auto pkg = read_json(c.folder / "package.json");
    if (pkg && web::has_build_script(*pkg)) {
      kind = &kScript;
      acc.name(c.depth, 3, web::text_member(*pkg, "name"));
      acc.summary(c.depth, web::text_member(*pkg, "description"));
      acc.version(c.rel, "package.json", VersionFormat::package_json, web::text_member(*pkg, "version"));
      JsInstall install = js_install(acc.root, c.folder, *pkg);
      commands = std::move(install.commands);
      commands.push_back(install.manager.run("build").in_dir(c.rel));
    } else if (auto make = make_command(acc, c.folder, c.rel)) {
      kind = &kMakefile;
      commands.push_back(std::move(*make).in_dir(c.rel));
    } else {
      continue;
    }

    const GuessedOutput output = guess_output(c.folder, kind->fallback);
    const model::Platform platform = guess_platform(c.folder, output.folder, output.exists);
    acc.note(fmt::format("The build for {} was guessed from its {} (`{}`). Check that it produces what you want "
                         "to release.",
                         c.rel.empty() ? "this folder" : c.rel, kind->label, commands.back().display()));
    if (acc.stacks.empty()) acc.stack(stack);
    acc.target("custom", c.rel,
               target("custom", "Custom build", platform, stack, std::move(commands), {out(c.rel, output.folder)}));
    chosen.push_back(c.rel);
  }
}

}  // namespace pl::detect::stacks::extra
