#pragma once
// The line checks of the build-log diagnosis: the ordered recognisers that
// turn one log line (and the few lines after it) into a diagnostic. The
// checks reach their patterns through a table, so a test can put a pattern
// that does not compile in the place of one and see the scan go on.

#include <vector>

#include "pl/build/diagnose.hpp"
#include "pl/build/pattern.hpp"

namespace pl::build {

// The patterns the line checks use; by default the process-wide ones.
struct PatternTable {
  const Pattern* ANDROID_SIGNING = &pat::ANDROID_SIGNING;
  const Pattern* ANY_LOC = &pat::ANY_LOC;
  const Pattern* CMD_NOT_FOUND = &pat::CMD_NOT_FOUND;
  const Pattern* CMD_NOT_FOUND_ZSH = &pat::CMD_NOT_FOUND_ZSH;
  const Pattern* COMPILER = &pat::COMPILER;
  const Pattern* DART = &pat::DART;
  const Pattern* DOCKER_SOLVE = &pat::DOCKER_SOLVE;
  const Pattern* ENV_MISSING_A = &pat::ENV_MISSING_A;
  const Pattern* ENV_MISSING_B = &pat::ENV_MISSING_B;
  const Pattern* ENV_NO_SUCH = &pat::ENV_NO_SUCH;
  const Pattern* ESBUILD = &pat::ESBUILD;
  const Pattern* ESBUILD_LOC = &pat::ESBUILD_LOC;
  const Pattern* ESLINT_FILE = &pat::ESLINT_FILE;
  const Pattern* ESLINT_ROW = &pat::ESLINT_ROW;
  const Pattern* GO_LOC = &pat::GO_LOC;
  const Pattern* GO_TOOL = &pat::GO_TOOL;
  const Pattern* GRADLE_WRONG = &pat::GRADLE_WRONG;
  const Pattern* KOTLIN = &pat::KOTLIN;
  const Pattern* KOTLIN_OLD = &pat::KOTLIN_OLD;
  const Pattern* MODULE_NOT_FOUND = &pat::MODULE_NOT_FOUND;
  const Pattern* NEXT_LOC = &pat::NEXT_LOC;
  const Pattern* NEXT_PRERENDER = &pat::NEXT_PRERENDER;
  const Pattern* NEXT_TYPE = &pat::NEXT_TYPE;
  const Pattern* NO_SERDE_JSON = &pat::NO_SERDE_JSON;
  const Pattern* NPM = &pat::NPM;
  const Pattern* NPM_SCRIPT = &pat::NPM_SCRIPT;
  const Pattern* PNPM = &pat::PNPM;
  const Pattern* PY_EXTERNALLY_MANAGED = &pat::PY_EXTERNALLY_MANAGED;
  const Pattern* PY_FILE = &pat::PY_FILE;
  const Pattern* PY_MODULE_ERR = &pat::PY_MODULE_ERR;
  const Pattern* PY_NO_MODULE = &pat::PY_NO_MODULE;
  const Pattern* PY_TRACE = &pat::PY_TRACE;
  const Pattern* RUST_HEAD = &pat::RUST_HEAD;
  const Pattern* RUST_LOC = &pat::RUST_LOC;
  const Pattern* RUST_NO_TARGET = &pat::RUST_NO_TARGET;
  const Pattern* SIGNING = &pat::SIGNING;
  const Pattern* TAURI_NO_ASSETS = &pat::TAURI_NO_ASSETS;
  const Pattern* TSC = &pat::TSC;
  const Pattern* TSC_PRETTY = &pat::TSC_PRETTY;
  const Pattern* VITE_PLUGIN = &pat::VITE_PLUGIN;
  const Pattern* VITE_RESOLVE = &pat::VITE_RESOLVE;
  const Pattern* WEBPACK = &pat::WEBPACK;
  const Pattern* XCODE_CONTAINER = &pat::XCODE_CONTAINER;
  const Pattern* XCODE_SELECT = &pat::XCODE_SELECT;
  const Pattern* XCODEBUILD = &pat::XCODEBUILD;
  const Pattern* YARN = &pat::YARN;
};

// The line checks in the order they are tried, reading their patterns from
// the table (which they keep a copy of).
std::vector<LineCheck> make_line_checks(const PatternTable& table = {});

// Whether an npm message says something (codes, paths and the log-file
// notices say nothing).
bool npm_message_counts(std::string_view message);

}  // namespace pl::build
