// Directory recognition: which recognisers see a folder, in which order, and
// the small checks that belong to no family (static site, VERSION file,
// custom-build candidates, fallback icons).
#include <algorithm>
#include <array>
#include <system_error>

#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/extra.hpp"
#include "pl/detect/stacks/guard.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/detect/stacks/rust.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::stacks {

namespace {

using fsx::is_file;

bool inside_claimed(const Acc& acc, const fs::path& folder) {
  return std::any_of(acc.claimed.begin(), acc.claimed.end(),
                     [&](const fs::path& c) { return fsx::inside(folder, c); });
}

// Crate targets wait for the end of the walk but were proposed all the same.
size_t target_count(const Acc& acc) { return acc.targets.size() + acc.crate_targets.size(); }

std::string rel_dir_of(const fs::path& root, const fs::path& folder) {
  auto rel = fsx::strip_prefix(folder, root);
  if (!rel) return {};
  return text::from_utf8_lossy(rel->generic_string());
}

// A Flutter project's pubspec names the SDK ("flutter:" at the top level or
// "sdk: flutter" under a dependency).
bool flutter_pubspec(const fs::path& folder) {
  auto text = read(folder / "pubspec.yaml");
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.starts_with("flutter:") || text::trim_unicode(line) == "sdk: flutter") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> version_file_text(const fs::path& folder) {
  const fs::path file = folder / "VERSION";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > 256) return std::nullopt;
  auto text = fsx::read_project_text(file, 256);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  std::string_view rest = *text;
  while (true) {
    size_t end = rest.find('\n');
    std::string_view line = text::trim_unicode(rest.substr(0, end));
    if (!line.empty()) {
      if (found) return std::nullopt;  // a second non-empty line: no single version
      found = std::string(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return found;
}

void detect_dir(Acc& acc, const fs::path& folder, size_t depth) {
  detect_dir(acc, folder, depth, Recognisers::standard());
}

void detect_dir(Acc& acc, const fs::path& folder, size_t depth, const Recognisers& rec) {
  // Every step below runs guarded: what one of them throws, or a file it
  // cannot read, is a note, and the next step still runs.
  auto step = [&](auto&& f) { return guarded(acc, folder, f); };
  // Fuzzing harnesses are no part of the product, like a test folder.
  bool harness = false;
  step([&] { harness = depth > 0 && is_file(folder / "Cargo.toml") && cargo_fuzz_crate(folder); });
  if (harness) {
    acc.claimed.insert(folder);
    return;
  }
  const std::string rel_dir = rel_dir_of(acc.root, folder);
  std::optional<json::Value> pkg;
  step([&] { pkg = read_json(folder / "package.json"); });
  const size_t entry_targets = target_count(acc);
  const size_t entry_plain = acc.targets.size();
  bool site = false;
  step([&] { site = extra::site_generator(folder); });
  const Dir dir{folder, rel_dir, depth, pkg ? &*pkg : nullptr, site};
  bool app_found = false;

  // A workspace root names the product before any of its members does.
  if (pkg && (pkg->find("workspaces") || is_file(folder / "pnpm-workspace.yaml")))
    if (const json::Value* name = pkg->find("name"); name && name->as_string()) acc.name(depth, 3, *name->as_string());

  if (is_file(folder / "src-tauri" / "tauri.conf.json")) {
    step([&] { rec.tauri(acc, dir); });
    app_found = true;
  } else {
    bool flutter = false;
    step([&] { flutter = flutter_pubspec(folder); });
    if (flutter) {
      // A Flutter folder is Flutter's alone: nothing after it runs.
      step([&] { rec.flutter(acc, dir); });
      return;
    }
    if (pkg) {
      if (has_dep(*pkg, "react-native") || has_dep(*pkg, "expo")) {
        step([&] { rec.react_native(acc, dir); });
        app_found = true;
      } else if (has_dep(*pkg, "electron")) {
        step([&] { rec.electron(acc, dir); });
        app_found = true;
      }
    }
  }

  if (is_file(folder / "wrangler.toml") || is_file(folder / "wrangler.json") || is_file(folder / "wrangler.jsonc")) {
    step([&] { rec.worker(acc, dir); });
  } else if (!app_found && pkg) {
    bool claimed = false;
    step([&] { claimed = rec.web_framework(acc, dir); });
    if (!claimed) step([&] { claimed = rec.js_web_stack(acc, dir); });
    if (!claimed) {
      step([&] { rec.npm_package(acc, dir); });
      step([&] { rec.node_server(acc, dir); });
    }
  }

  if (!inside_claimed(acc, folder)) {
    if (first_with_ext(folder, "xcodeproj")) step([&] { rec.xcode(acc, dir); });
    if (is_file(folder / "settings.gradle") || is_file(folder / "settings.gradle.kts") || is_file(folder / "gradlew"))
      step([&] { rec.android(acc, dir); });
  }
  if (is_file(folder / "Package.swift")) step([&] { rec.swift_package(acc, dir); });
  if (is_file(folder / "Cargo.toml") && !inside_claimed(acc, folder)) step([&] { rec.rust(acc, dir); });
  if (is_file(folder / "go.mod")) step([&] { rec.go_module(acc, dir); });
  if (is_file(folder / "pyproject.toml"))
    step([&] { rec.python_package(acc, dir); });
  else
    step([&] { rec.python_setup(acc, dir); });
  if (is_file(folder / "Dockerfile")) step([&] { rec.docker(acc, dir); });
  if (!inside_claimed(acc, folder)) step([&] { rec.dir_stacks(acc, dir); });
  bool manifest = false;
  step([&] { manifest = extension_manifest(acc, folder, rel_dir).has_value(); });
  if (manifest) step([&] { rec.extension(acc, dir); });

  if (depth == 0) {
    if (!pkg && is_file(folder / "index.html") && target_count(acc) == 0) {
      acc.stack(model::Stack::static_site);
      auto site_target = target("web", "Website", model::Platform::web, model::Stack::static_site, {}, {"."});
      acc.target("web", rel_dir, std::move(site_target));
    }
    step([&] { acc.version("", "VERSION", VersionFormat::version_file, version_file_text(folder)); });
  }

  // A Makefile's app goals beside a project found here are offered too, with
  // its stack (a crate's targets wait for the end of the walk).
  if (!inside_claimed(acc, folder)) {
    if (acc.targets.size() > entry_plain) {
      const model::Stack stack = acc.targets[entry_plain].target.stack;
      step([&] { extra::make_app_goals(acc, folder, rel_dir, stack); });
    } else if (target_count(acc) > entry_targets) {
      step([&] { extra::make_app_goals(acc, folder, rel_dir, model::Stack::rust_crate); });
    }
  }

  if (target_count(acc) == entry_targets && !inside_claimed(acc, folder) &&
      (pkg || is_file(folder / "Makefile") || is_file(folder / "makefile") || is_file(folder / "GNUmakefile")))
    acc.build_candidates.push_back({folder, rel_dir, depth});

  for (const char* icon : {"public/icon.png", "assets/icon.png", "assets/images/icon.png", "build/icon.png"})
    acc.icon(5, folder / icon);
}

const Recognisers& Recognisers::standard() {
  static const Recognisers* table = new Recognisers{
      .tauri = stacks::tauri,
      .flutter = stacks::flutter,
      .react_native = stacks::react_native,
      .electron = stacks::electron,
      .worker = stacks::worker,
      .web_framework = stacks::web_framework,
      .js_web_stack = [](Acc& acc, const Dir& d) { return extra::js_web_stack(acc, d.folder, d.rel_dir, d.depth, *d.pkg); },
      .npm_package = stacks::npm_package,
      .node_server = [](Acc& acc, const Dir& d) { extra::node_server(acc, d.rel_dir, d.depth, *d.pkg); },
      .xcode = stacks::xcode,
      .android = stacks::android,
      .swift_package = stacks::swift_package,
      .rust = [](Acc& acc, const Dir& d) { stacks::rust(acc, d.folder, d.rel_dir, d.depth); },
      .go_module = stacks::go_module,
      .python_package = stacks::python_package,
      .python_setup = [](Acc& acc, const Dir& d) { extra::python_setup(acc, d.folder, d.rel_dir, d.depth); },
      .docker = stacks::docker,
      .dir_stacks = [](Acc& acc, const Dir& d) { extra::dir_stacks(acc, d.folder, d.rel_dir, d.depth); },
      .extension = stacks::extension,
      .custom_builds = extra::custom_builds,
  };
  return *table;
}

}  // namespace pl::detect::stacks
