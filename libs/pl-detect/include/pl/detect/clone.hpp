#pragma once
// Cloning repositories into the store's "repos" folder and switching the
// branch of an existing clone (module `import`), with the small rules around
// them: safe branch names, same-repository addresses, free folder names and
// git's last error line turned into one sentence.
//
// Every command goes through the runner with GIT_TERMINAL_PROMPT=0, so git
// never waits for a password on a terminal nobody watches.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/detect/source.hpp"
#include "pl/base/error.hpp"
#include "pl/runner/run.hpp"

namespace pl::detect::import {

namespace fs = std::filesystem;

// How a clone was attempted; it picks the hint of a failure.
enum class CloneRoute { github_git, github_gh, other_git };

// The total limit the add-a-product job gives a clone.
inline constexpr std::chrono::seconds kCloneLimit{900};
// How long `gh auth status` may take before the person counts as signed out.
inline constexpr std::chrono::seconds kGhProbeLimit{10};
// Clones and branch fetches are shallow.
inline constexpr std::string_view kDepth = "50";

// Clones a GitHub repository given in any form parse_github reads into
// base/"{owner}-{repo}" (or the next free name); the new folder's path. Both
// entry points refuse an address holding a password without repeating it.
Result<fs::path> clone_github(std::string_view text, const std::optional<std::string>& branch, const fs::path& base,
                              runner::RunOptions options, const runner::LineSink& sink);
// Clones a repository of another host into base/repo_name(address).
Result<fs::path> clone_git(std::string_view text, const std::optional<std::string>& branch, const fs::path& base,
                           runner::RunOptions options, const runner::LineSink& sink);
// The clone itself: checks the branch, picks a free folder, chooses gh or git
// (gh only for GitHub, when its sign-in probe passes), runs the clone, and
// removes the folder again on any failure.
Result<fs::path> clone_repo(std::string_view url, std::string_view shown, const fs::path& base,
                            std::string_view folder_name, const runner::LineSink& sink,
                            const std::optional<source::GitHubRepo>& github, const std::optional<std::string>& branch,
                            runner::RunOptions options);
// Fetches the branch (depth 50) and checks it out in an existing clone;
// nothing is removed on failure.
Status switch_branch(const fs::path& folder, std::string_view branch, const runner::RunOptions& options,
                     const runner::LineSink& sink);

// Refuses a branch that is empty, begins with "-" or "/", holds ".." or any
// character but ASCII letters, digits and "-_./": it can never be read as an option.
Status check_branch(std::string_view name);
// Same repository: trimmed, trailing "/" removed, one ".git" removed, lower case.
bool same_git_url(std::string_view a, std::string_view b);
// folder/name, else folder/"{name}-2", "-3", ...: the first path where nothing is.
fs::path free_dir(const fs::path& folder, std::string_view name);
// A git line without "fatal: ", "error: " and trailing full stops.
std::string git_reason(std::string_view line);
// "Could not clone {shown}: {reason}.{hint}".
Error clone_failure(std::string_view shown, std::string_view remembered, CloneRoute route);

// The same operations with the gh sign-in probe's limit given, for tests and pl-probe.
Result<fs::path> clone_github(std::string_view text, const std::optional<std::string>& branch, const fs::path& base,
                              runner::RunOptions options, const runner::LineSink& sink,
                              std::chrono::milliseconds probe_limit);
Result<fs::path> clone_repo(std::string_view url, std::string_view shown, const fs::path& base,
                            std::string_view folder_name, const runner::LineSink& sink,
                            const std::optional<source::GitHubRepo>& github, const std::optional<std::string>& branch,
                            runner::RunOptions options, std::chrono::milliseconds probe_limit);

}  // namespace pl::detect::import
