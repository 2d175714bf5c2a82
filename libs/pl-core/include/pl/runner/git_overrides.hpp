#pragma once
// Git configuration overrides: environment variables that switch off the
// program-running settings of a repository's own configuration, so that git
// run in a folder we do not control starts no program the repository names.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pl::runner {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// GIT_CONFIG_COUNT, then GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n for each override,
// the first always protocol.ext.allow=never. Asks `git` (the program's full path)
// in `cwd` for its configuration; never fails.
EnvPairs git_overrides(const std::filesystem::path& git, const std::filesystem::path& cwd);
// The same, but a listing still running at the deadline, or when cancel_fd
// becomes readable, is stopped (the query's process group killed) and gives
// none: a git that hangs there must not hold a run past its limit.
std::optional<EnvPairs> git_overrides_until(const std::filesystem::path& git, const std::filesystem::path& cwd,
                                            std::optional<std::chrono::steady_clock::time_point> deadline,
                                            int cancel_fd = -1);

// The same from the output of `git config --list --show-scope --name-only -z`.
EnvPairs git_overrides_from(std::string_view listing);

// Whether a command's arguments begin the way every git command of the
// libraries does: -c core.fsmonitor=false -c core.hooksPath=/dev/null.
bool is_git_command(const std::vector<std::string>& args);

}  // namespace pl::runner
