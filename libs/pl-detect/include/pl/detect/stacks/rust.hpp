#pragma once
// What the Rust recogniser shares with the Tauri one: where Cargo puts a
// crate's build output, which crates are path dependencies of others, and
// relative paths between folders of one project.

#include <filesystem>
#include <string>
#include <string_view>

#include "pl/detect/stacks/acc.hpp"
#include "pl/json/value.hpp"

namespace pl::detect::stacks {

namespace fs = std::filesystem;

// Cargo's target folder for the crate in `crate`, relative to `root`: the
// "target" of the nearest folder above the crate (within root) whose
// Cargo.toml mentions "[workspace]", else the crate's own "target".
std::string cargo_target_dir(const fs::path& root, const fs::path& crate);

// A crate made for cargo-fuzz (`package.metadata.cargo-fuzz = true`): fuzzing
// harnesses, never a product's program or library.
bool cargo_fuzz_crate(const fs::path& folder);

// Adds the folders named by `path` in the manifest's dependency tables
// (dependencies, dev-dependencies, build-dependencies, workspace.dependencies)
// to `acc.path_deps`: canonical, or as joined when that fails.
void record_path_deps(Acc& acc, const fs::path& folder, const json::Value& manifest);

// The relative path from folder `from` to folder `to`, both relative to one
// root and split at "/": "crates/cli" to "target" is "../../target".
std::string path_from(std::string_view from, std::string_view to);

}  // namespace pl::detect::stacks
