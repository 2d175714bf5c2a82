#pragma once
// The connector's view of its surroundings (`Env`), made once per command,
// and its one way of running an outside program (`run`) under a time limit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "tovik/table.hpp"

namespace tovik::detect {

namespace fs = std::filesystem;

// Reads one environment variable; none when it is not set.
using Vars = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
Vars process_vars();

// What the person's login shell reports.
struct Shell {
  std::vector<fs::path> path;                 // program folders, in order
  std::map<std::string, std::string> vars;    // only CLAUDE_CONFIG_DIR and CODEX_HOME
};

// A program to run: a path (or a name looked up on the process PATH), its
// arguments, and variables added to the inherited environment.
struct Command {
  fs::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};
// Standard output followed directly by standard error, and whether the
// program exited with status 0.
struct Ran {
  std::string output;
  bool success = false;
};

// Runs a program with standard input from /dev/null. Nothing when it cannot
// start, when asking after it fails, or when it outlives the limit (it is then
// killed and reaped).
std::optional<Ran> run(const Command& command, std::chrono::milliseconds limit);

// The login shell's PATH and agent variables; its fallback folders when the
// shell gives nothing. The connector's own PATH is appended; relative folders
// and repeats are dropped.
Shell ask_shell(const fs::path& home, const Vars& vars = process_vars());

// Time limits of the outside programs.
inline constexpr std::chrono::milliseconds kToolLimit{5000};   // plutil, mdfind, hdiutil
inline constexpr std::chrono::milliseconds kShellLimit{6000};  // the login shell

class Env {
 public:
  fs::path home;
  std::vector<fs::path> apps;          // folders searched for application bundles
  std::optional<fs::path> mdfind;      // none: Spotlight is never asked
  std::optional<fs::path> hdiutil;     // none: no disk image counts as mounted

  // Fails with "HOME is not set". Runs nothing.
  static pl::Result<Env> from_process();
  // The same from given variables and a given path of the running program;
  // the shell and the images are still found through `run`.
  static pl::Result<Env> from_vars(Vars vars, std::optional<fs::path> own_path);

  // Computed on first use, once, also across threads.
  const Shell& shell() const;
  const std::vector<fs::path>& images() const;

  // A variable as the agents' own programs would see it: the process's
  // non-empty value, else the login shell's.
  std::optional<std::string> var(const std::string& name) const;
  // The program's executable on the login-shell PATH.
  std::optional<fs::path> find(const std::string& program) const;
  // The agent's configuration file.
  std::optional<fs::path> config(const table::Agent& agent) const;
  // An application bundle by folder names and accepted bundle identifiers.
  std::optional<fs::path> app(std::span<const std::string> names, std::span<const std::string> ids) const;
  // Folders Spotlight reports for a bundle identifier.
  std::vector<fs::path> spotlight(const std::string& id) const;
  // Whether the path lies in the Trash, a translocated copy or on a mounted disk image.
  bool vanishing(const fs::path& path) const;
  // Whether an application exists only in such places.
  bool only_vanishing(std::span<const std::string> names, std::span<const std::string> ids) const;
  bool installed(const table::Agent& agent) const;
  // The name of the app the connector runs from, when that place will vanish.
  std::optional<std::string> wrong_place() const;
  // Where the connector counts as running from: its own program, or
  // TOVIK_SELF when TOVIK_APPS is set too.
  const std::optional<fs::path>& self() const { return self_; }
  // Variables added to the environment of an agent's own program.
  std::vector<std::pair<std::string, std::string>> child_env() const;

 private:
  struct Cells;
  Vars vars_;
  std::optional<fs::path> self_;
  std::shared_ptr<Cells> cells_;
};

// Whether an agent's own program says someone is signed in.
struct SignIn {
  bool signedIn = false;
  std::optional<std::string> method;
  std::optional<std::string> plan;
};
pl::json::Value to_value(const SignIn& s);
// Asks the agent's program (8 s); nothing when it cannot tell.
std::optional<SignIn> sign_in(const Env& env, const table::Agent& agent);

// A local model server that is present on this machine.
struct ModelFound {
  std::string id;
  std::string name;
  bool running = false;
  std::optional<bool> hasModel;  // none: cannot be told
};
pl::json::Value to_value(const ModelFound& m);
// The present model servers in table order; each probed in turn on 127.0.0.1.
std::vector<ModelFound> models(const Env& env);
// Whether a file not starting with "." (and ending so, when given) lies in the
// folder or its subfolders down to `depth` levels.
bool any_file(const fs::path& folder, const std::optional<std::string>& ending, int depth);

}  // namespace tovik::detect
