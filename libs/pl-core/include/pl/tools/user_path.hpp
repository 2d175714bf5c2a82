#pragma once
// The person's PATH: what their login shell sets up, merged with the
// process's own PATH and the folders where developer tools usually live.
// Learnt once per process; nothing here fails.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pl/base/clock.hpp"

namespace pl::tools {

// The merged PATH; the first call in a process may wait for the login shell
// (about 10 s at most), later calls return at once. With
// PORTLARK_NO_SHELL_PATH set it is fallback_path(), as of this call.
std::string user_path();
// The cached PATH, else fallback_path(); never starts the shell.
// fallback_path() too when PORTLARK_NO_SHELL_PATH is set.
std::string quick_path();
// The merged PATH without the login shell, computed afresh on every call.
std::string fallback_path();
// Login PATH entries, the common tool folders, the system folders and the
// process PATH, without empty, relative or repeated entries.
std::string merge_path(const std::optional<std::string>& login, const std::optional<std::string>& process,
                       const std::string& home);
// The "bin" folder of the newest Node that nvm installed under home.
std::optional<std::string> newest_nvm_bin(const std::string& home);
// HOME, or "/" when it is not set.
std::string home_dir();

struct ShellOutcome {
  enum class Kind { Off, Failed, Found };
  Kind kind = Kind::Failed;
  std::string text;  // for Found: what the shell printed between the markers
};

struct ShellProbeLimits {
  std::chrono::milliseconds total{10'000};      // from the start of the reader
  std::chrono::milliseconds poll{20};           // between looks at the output
  std::chrono::milliseconds after_exit{200};    // grace after the shell ended
};

// Runs the login shell once ($SHELL, else "/bin/zsh") unless
// PORTLARK_NO_SHELL_PATH is set.
ShellOutcome login_shell_probe(const ShellProbeLimits& limits = {});
// The probe with a given shell; the shell is killed and reaped in every case.
ShellOutcome login_shell_probe_with(const std::string& shell, const ShellProbeLimits& limits = {});

// The process-wide PATH cache; the probe is a parameter so tests can drive it.
class PathCache {
 public:
  using Probe = std::function<ShellOutcome()>;
  PathCache();  // the initial state: nothing known, no probe started

  std::string get(const Probe& probe) const;
  // Stores what the outcome of a probe started at `started` teaches and
  // returns the PATH that goes with it.
  std::string record(clock::SteadyTime started, const ShellOutcome& outcome) const;
  std::optional<std::string> cached() const;

  struct State;

 private:
  std::shared_ptr<State> s_;  // shared with retry threads
};

}  // namespace pl::tools
