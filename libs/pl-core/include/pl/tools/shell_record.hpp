#pragma once
// The login shell's PATH kept between processes: a small record in the
// store's "tmp" folder (the shell, its modification time, the value, when it
// was read), used while it is under a day old and the shell file unchanged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/tools/user_path.hpp"

namespace pl::tools {

// What the login shell printed, as kept between processes: the shell, its
// modification time, the value and when it was read (Unix seconds).
struct ShellRecord {
  std::string shell;
  int64_t shell_mtime_ns = 0;
  std::string path;
  int64_t read_at = 0;
};
inline constexpr std::string_view kShellRecordFile = "login-path.json";
inline constexpr std::chrono::hours kShellRecordLife{24};

std::optional<ShellRecord> read_shell_record(const std::filesystem::path& file);
// Makes the folder; a record that cannot be written is let go.
void write_shell_record(const std::filesystem::path& file, const ShellRecord& record);

// The probe through the record `file`: a record of this shell under a day old
// whose shell file is unchanged answers without the shell; an older one (or
// one whose shell changed) answers at once while the shell is read afresh in
// the background; without a usable record the shell runs now. What the shell
// prints is kept in the record.
ShellOutcome kept_login_probe_with(const std::filesystem::path& file, const std::string& shell,
                                   const ShellProbeLimits& limits = {});
// kept_login_probe_with on the store's "tmp/login-path.json" with $SHELL (else
// "/bin/zsh"), unless PORTLARK_NO_SHELL_PATH is set.
ShellOutcome kept_login_probe();

}  // namespace pl::tools
