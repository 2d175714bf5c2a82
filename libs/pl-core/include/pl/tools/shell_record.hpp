#pragma once
// The login shell's PATH kept between processes: a small record in the
// store's "tmp" folder (the shell, its modification time, the state of the
// start-up files it reads, the value, when it was read), used while it is
// under a day old and neither the shell nor its start-up files changed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/tools/user_path.hpp"

namespace pl::tools {

// What the login shell printed, as kept between processes: the shell, its
// modification time, the value and when it was read (Unix seconds).
struct ShellRecord {
  std::string shell;
  int64_t shell_mtime_ns = 0;
  std::string path;
  int64_t read_at = 0;
  // startup_state when it was read; empty in a record of an earlier version.
  std::string startup;
};
inline constexpr std::string_view kShellRecordFile = "login-path.json";
inline constexpr std::chrono::hours kShellRecordLife{24};

// The start-up files a login shell of this name reads, whether they exist
// or not, in the home folder given: the shell's own (bash's .bash_profile,
// .bash_login, .profile and .bashrc; zsh's under ZDOTDIR; fish's
// config.fish, conf.d and fish_variables) and the system's.
std::vector<std::filesystem::path> startup_files(std::string_view shell, const std::string& home);
// One text that changes whenever one of those files (or an entry of their
// conf.d folders) appears, goes, or is written: sizes and modification times.
std::string startup_state(std::string_view shell, const std::string& home);

std::optional<ShellRecord> read_shell_record(const std::filesystem::path& file);
// Makes the folder; a record that cannot be written is let go.
void write_shell_record(const std::filesystem::path& file, const ShellRecord& record);

// The probe through the record `file`: a record of this shell under a day old
// whose shell file is unchanged answers without the shell; an older one (or
// one whose shell changed) answers at once while the shell is read afresh in
// the background; without a usable record, or when the start-up files changed
// since (a tool added to PATH in ~/.profile must count at once), the shell
// runs now. What the shell prints is kept in the record.
ShellOutcome kept_login_probe_with(const std::filesystem::path& file, const std::string& shell,
                                   const ShellProbeLimits& limits = {});
// kept_login_probe_with on the store's "tmp/login-path.json" with $SHELL (else
// "/bin/zsh"), unless PORTLARK_NO_SHELL_PATH is set.
ShellOutcome kept_login_probe();

}  // namespace pl::tools
