#pragma once
// Where a package's build writes what it makes, as its build script, its
// Vite, webpack, Rollup or esbuild configuration, or its gulp or Grunt tasks
// name it; for webpack also the ZIP a zip plugin writes and the folder its
// copy plugin puts a browser extension's manifest in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/detect/stacks/acc.hpp"
#include "pl/json/value.hpp"

namespace pl::detect::stacks {

namespace fs = std::filesystem;

// A folder named in a build configuration, as a relative folder inside the
// package; none for the package itself, absolute paths and ones that climb out.
std::optional<std::string> usable_folder(std::optional<std::string> named);

// The texts of the build script and of the package's scripts it calls by
// name: what `npm run build` runs. None without a build script.
std::vector<const std::string*> build_texts(const json::Value& pkg);

struct BuildOutput {
  // Output patterns (`glob_escape`d names, "*" for what only the build fills in).
  std::string folder;             // relative to the package
  bool guessed = false;           // named by nothing: "build" when that is there without "dist", else "dist"
  std::string named_in;           // the text that names the folder, when a file of the package's
  std::optional<std::string> zip;  // the pattern of the ZIP the build makes of it, relative to the package
  bool copies_manifest = false;   // the build copies the manifest asked about into `folder`
  // `folder` is a pattern ("dist/*", "dist/**"): the add-on is the folder it
  // matches that holds manifest.json once the build has run.
  bool search = false;
};

// The output of the build of the package in `folder` (`rel` below the
// detected folder). `manifest_dir`: the folder of a browser extension's
// manifest relative to the package, when one is asked about. A webpack
// configuration that cannot be read is noted.
BuildOutput build_output(Acc& acc, const fs::path& folder, const std::string& rel, const json::Value& pkg,
                         std::optional<std::string_view> manifest_dir = std::nullopt);

}  // namespace pl::detect::stacks
