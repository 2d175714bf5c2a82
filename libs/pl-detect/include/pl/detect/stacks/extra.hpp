#pragma once
// The further stacks (sites, Ruby, Java, CMake, .NET, Deno) and the small text
// and folder guesses they share with the custom builds. Nothing here fails:
// unreadable input gives nothing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/detect/stacks/acc.hpp"
#include "pl/model/platform.hpp"

namespace pl::detect::stacks::extra {

namespace fs = std::filesystem;

// ---- Text ----
// Group 1 of the first match, trimmed; none when the pattern does not
// compile, nothing matches, the group took no part or is blank. Compiled on
// each call: these run a few times per folder, never per log line.
std::optional<std::string> capture(std::string_view pattern, std::string_view text);
// Group 1 of every match, left to right (a group that took no part gives "").
std::vector<std::string> capture_all(std::string_view pattern, std::string_view text);
// The text with every match removed; unchanged when the pattern does not compile.
std::string remove_all(std::string_view pattern, std::string_view text);
// The first non-empty value of a "title:" line in the first column, without
// surrounding quotes.
std::optional<std::string> yaml_value(std::string_view text);

// ---- Output guesses ----
struct GuessedOutput {
  std::string folder;   // "dist", "build", "out", "public" or the fallback
  bool exists = false;  // the folder is already there
};
GuessedOutput guess_output(const fs::path& folder, std::string_view fallback);
// `web` for an existing output folder holding "index.html", else `package`.
model::Platform guess_platform(const fs::path& folder, std::string_view output, bool exists);

// Whether Hugo or Jekyll takes the folder as a site; its package.json and
// go.mod then only hold the site's tooling.
bool site_generator(const fs::path& folder);

// "app:" and "dmg:" goals of a Makefile beside a project (else "app-universal:"
// and "dmg-universal:"): macOS targets running `make app` and `make dmg`, with
// `stack` (the project's). A Makefile
// that does not read is noted; one that is not there gives nothing.
void make_app_goals(Acc& acc, const fs::path& folder, const std::string& rel_dir, model::Stack stack);

// ---- The recognisers dir_stacks runs, in its order ----
void hugo(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
void ruby_gem(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
void jekyll(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
void gradle(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
void maven(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
void cmake(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
void dotnet(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);
void deno(Acc& acc, const fs::path& folder, const std::string& rel_dir, size_t depth);

}  // namespace pl::detect::stacks::extra
