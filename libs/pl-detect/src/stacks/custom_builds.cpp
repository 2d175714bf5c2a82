// Custom builds, after the walk: when nothing proposed a build, a folder's
// package.json build script or Makefile goal becomes one, with a note that
// says it was guessed.
#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "build_output.hpp"
#include "common.hpp"
#include "makefile.hpp"
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/guard.hpp"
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

// The first of "Makefile", "makefile", "GNUmakefile" that reads; one that is
// there but does not read is noted.
std::optional<std::string> makefile_text(Acc& acc, const fs::path& folder, const std::string& rel) {
  for (const char* name : {"Makefile", "makefile", "GNUmakefile"})
    if (auto text = read_noted(acc, folder, rel, name, "its goals are left out")) return text;
  return std::nullopt;
}

// The Makefile with the files it includes from inside its folder: shared
// settings ("include config.mk") often hold the paths its recipes write.
std::optional<make::Makefile> read_makefile(Acc& acc, const fs::path& folder, const std::string& rel) {
  std::optional<std::string> text = makefile_text(acc, folder, rel);
  if (!text) return std::nullopt;
  return make::parse(*text, [&](const std::string& name) -> std::optional<std::string> {
    const fs::path path(name);
    if (path.is_absolute() || std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; }))
      return std::nullopt;
    return read_noted(acc, folder, rel, name, "its settings are left out");
  });
}

// `make build`, `make dist` or plain `make` for an "all" rule, in that order
// of preference; none without a readable Makefile or any of the three rules.
std::optional<CommandSpec> make_command(Acc& acc, const fs::path& folder, const std::string& rel) {
  std::optional<make::Makefile> read = read_makefile(acc, folder, rel);
  if (!read) return std::nullopt;
  const make::Makefile& m = *read;
  if (make::has_rule(m, "build")) return CommandSpec("make", {"build"});
  if (make::has_rule(m, "dist")) return CommandSpec("make", {"dist"});
  if (make::has_rule(m, "all")) return CommandSpec("make", {});
  return std::nullopt;
}

// Where a package's build writes, by its own files (a flag of the build
// script, its bundler's configuration, its task files), else by the known
// default of the tool it builds with: either beats a folder that is picked
// only because it is there. None when neither says.
struct Stated {
  std::string folder;  // an output pattern
  bool site = false;   // the tool makes a website
};
std::optional<Stated> stated_output(Acc& acc, const fs::path& folder, const std::string& rel, const json::Value& pkg) {
  if (BuildOutput built = build_output(acc, folder, rel, pkg); !built.guessed) return Stated{std::move(built.folder)};
  struct Known {
    const char* dependency;
    const char* folder;
    bool site;
  };
  static constexpr Known kKnown[] = {
      {"hexo", "public", true},      {"metalsmith", "build", true}, {"brunch", "public", true},
      {"snowpack", "build", true},   {"ember-cli", "dist", true},   {"preact-cli", "build", true},
      {"parcel", "dist", false},     {"tsup", "dist", false},       {"microbundle", "dist", false},
  };
  for (const Known& k : kKnown)
    if (has_dep(pkg, k.dependency)) return Stated{k.folder, k.site};
  return std::nullopt;
}

}  // namespace

void make_app_goals(Acc& acc, const fs::path& folder, const std::string& rel_dir, model::Stack stack) {
  const std::optional<make::Makefile> read = read_makefile(acc, folder, rel_dir);
  if (!read) return;
  const make::Makefile& m = *read;
  // The goal that makes the app or disk image: the plain one, else its
  // universal build (one for both Mac processors) when that is all there is.
  struct Goal {
    std::initializer_list<const char*> goals;
    const char* id;
    const char* kind;
    const char* ending;
  };
  for (const Goal& g : {Goal{{"app", "app-universal"}, "macos-app", "macOS app", ".app"},
                        Goal{{"dmg", "dmg-universal"}, "macos-dmg", "macOS disk image", ".dmg"}}) {
    const char* const* goal = std::find_if(g.goals.begin(), g.goals.end(), [&](const char* name) { return make::has_rule(m, name); });
    if (goal == g.goals.end()) continue;
    const std::string output = make::goal_output(m, *goal, g.ending).value_or(std::string("**/*") + g.ending);
    acc.target(g.id, rel_dir,
               target(g.id, fmt::format("{} (make {})", g.kind, *goal), model::Platform::mac_o_s, stack,
                      {CommandSpec("make", {*goal}).in_dir(rel_dir)}, {out(rel_dir, output)}));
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
      guarded(acc, c.folder, [&] {
        make_app_goals(acc, c.folder, c.rel, crate ? model::Stack::rust_crate : model::Stack::other_named("Custom build"));
      });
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
    std::optional<Stated> stated;
    // One candidate's files that do not read leave the others' builds.
    guarded(acc, c.folder, [&] {
      const auto pkg = read_json(c.folder / "package.json");
      if (pkg && web::has_build_script(*pkg)) {
        kind = &kScript;
        stated = stated_output(acc, c.folder, c.rel, *pkg);
        acc.name(c.depth, 3, web::text_member(*pkg, "name"));
        acc.summary(c.depth, web::text_member(*pkg, "description"));
        acc.version(c.rel, "package.json", VersionFormat::package_json, web::text_member(*pkg, "version"));
        JsInstall install = js_install(acc, c.folder, *pkg);
        commands = std::move(install.commands);
        commands.push_back(install.manager.run("build").in_dir(c.rel));
      } else if (auto make = make_command(acc, c.folder, c.rel)) {
        kind = &kMakefile;
        commands.push_back(std::move(*make).in_dir(c.rel));
      }
    });
    if (!kind || commands.empty()) continue;

    GuessedOutput output;
    model::Platform platform;
    if (stated) {
      output = {stated->folder, is_dir(c.folder / stated->folder)};
      platform = stated->site ? model::Platform::web : guess_platform(c.folder, output.folder, output.exists);
    } else {
      output = guess_output(c.folder, kind->fallback);
      platform = guess_platform(c.folder, output.folder, output.exists);
    }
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
