#pragma once
// Directory recognition: one folder of a project handed to the recognisers in
// a fixed order, with the gates between them. Each family of stacks lives in
// its own source file under src/stacks/.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "pl/detect/stacks/acc.hpp"
#include "pl/json/value.hpp"

namespace pl::detect::stacks {

namespace fs = std::filesystem;

// What every recogniser of one folder is given besides the accumulator.
struct Dir {
  const fs::path& folder;          // full path
  const std::string& rel_dir;      // relative to the detected folder; empty for it
  size_t depth = 0;                // 0 for the detected folder
  const json::Value* pkg = nullptr;  // the folder's package.json, when it reads as JSON
  bool site = false;                 // a site generator (Hugo, Jekyll) takes the folder
};

// ---- The recognisers, in the order detect_dir calls them ----
// Each reports into the accumulator only; none fails.
void tauri(Acc& acc, const Dir& dir);
void flutter(Acc& acc, const Dir& dir);
void react_native(Acc& acc, const Dir& dir);
void electron(Acc& acc, const Dir& dir);
void worker(Acc& acc, const Dir& dir);
// Next.js, SvelteKit, Nuxt, Remix, Astro and Vite; true when one matched.
bool web_framework(Acc& acc, const Dir& dir);
// A publishable npm package. One that publishes nothing there is yet is held
// back (`Acc::held_packages`).
void npm_package(Acc& acc, const Dir& dir);
// Once after the walk, before the custom builds: the held packages become npm
// package targets when no other target was proposed, else they are dropped
// with everything they would have offered.
void settle_held_packages(Acc& acc);
void xcode(Acc& acc, const Dir& dir);
// Checks itself that the app's Gradle script declares an application.
void android(Acc& acc, const Dir& dir);
void swift_package(Acc& acc, const Dir& dir);
void rust(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
void go_module(Acc& acc, const Dir& dir);
// Gives nothing at all for a pyproject.toml that is not TOML.
void python_package(Acc& acc, const Dir& dir);
void docker(Acc& acc, const Dir& dir);
void extension(Acc& acc, const Dir& dir);
// An extension made by WXT or Plasmo, packed by its own tool; true when one
// was recognised. The web-framework step asks it first.
bool extension_framework(Acc& acc, const Dir& dir);
// A Visual Studio Code extension (`engines.vscode`), packed by vsce, with a
// note when it has no `publisher`; true when one was recognised. The
// web-framework step asks it first.
bool vscode_extension(Acc& acc, const Dir& dir);
// The folder's browser-extension manifest ("manifest.json" with
// "manifest_version", or an extension's manifest source that a package's
// build completes; comments allowed, as browsers allow them). A manifest
// that cannot be read gets a note naming it.
std::optional<json::Value> extension_manifest(Acc& acc, const fs::path& folder, const std::string& rel_dir);

namespace extra {
// Further web tools; true when one was recognised and its target added.
bool js_web_stack(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth,
                  const json::Value& pkg);
void node_server(Acc& acc, const std::string& rel_dir, size_t depth, const json::Value& pkg);
void python_setup(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
// Sites, Ruby, Java, CMake, .NET and Deno.
void dir_stacks(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
// Once after the walk: a build script or Makefile for the candidates that got no target.
void custom_builds(Acc& acc);
}  // namespace extra

// The recognisers detect_dir and the walk call. Tests hand in stand-ins to
// prove the order and the gates on their own.
struct Recognisers {
  using Step = std::function<void(Acc&, const Dir&)>;
  using Claim = std::function<bool(Acc&, const Dir&)>;
  Step tauri, flutter, react_native, electron, worker;
  Claim web_framework, js_web_stack;
  Step npm_package, node_server, xcode, android, swift_package, rust, go_module, python_package,
      python_setup, docker, dir_stacks, extension;
  std::function<void(Acc&)> custom_builds;

  // The real ones.
  static const Recognisers& standard();
};

// Recognises one folder at `depth` below the accumulator's root. Never fails.
void detect_dir(Acc& acc, const fs::path& folder, size_t depth);
void detect_dir(Acc& acc, const fs::path& folder, size_t depth, const Recognisers& rec);

// The version in a folder's "VERSION" file: at most 256 bytes of UTF-8 with
// exactly one non-empty line, trimmed.
std::optional<std::string> version_file_text(const fs::path& folder);

}  // namespace pl::detect::stacks
