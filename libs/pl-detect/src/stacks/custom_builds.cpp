// Custom builds, after the walk: when nothing proposed a build, a folder's
// package.json build script or Makefile goal becomes one, with a note that
// says it was guessed.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/pm.hpp"
#include "pl/base/fsx.hpp"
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
std::optional<CommandSpec> make_command(const fs::path& folder) {
  std::optional<std::string> text;
  for (const char* name : {"Makefile", "makefile", "GNUmakefile"})
    if ((text = read(folder / name))) break;
  if (!text) return std::nullopt;
  if (has_rule(*text, "build")) return CommandSpec("make", {"build"});
  if (has_rule(*text, "dist")) return CommandSpec("make", {"dist"});
  if (has_rule(*text, "all")) return CommandSpec("make", {});
  return std::nullopt;
}

}  // namespace

void custom_builds(Acc& acc) {
  const std::vector<BuildCandidate> candidates = std::exchange(acc.build_candidates, {});
  if (!acc.targets.empty() || !acc.crate_targets.empty()) return;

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
    } else if (auto make = make_command(c.folder)) {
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
