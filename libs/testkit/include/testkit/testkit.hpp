#pragma once
// Helpers shared by the tests: temporary folders, files, fake programs,
// git repositories, waiting, and running pl-probe or portlark as a child.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

namespace programs {
extern const char* const probe;     // the pl-probe built with the tests
extern const char* const portlark;  // the portlark program
extern const char* const fake;      // pl-fake, the stand-in for outside programs
extern const char* const connect;   // the agent connector, tovik-connect
extern const char* const source_dir;
}  // namespace programs

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// Writes text to path, creating parent folders.
void write_file(const fs::path& path, std::string_view text);
std::string read_file(const fs::path& path);
// Writes a script with a "#!/bin/bash" line and makes it executable.
void write_exec_script(const fs::path& path, std::string_view body);
// Sets the modification time of path to now minus seconds.
void touch_ago(const fs::path& path, int64_t seconds);
// The text's lines without their line feeds; a last line without one counts.
std::vector<std::string> lines(const std::string& text);

// The first executable `name` on this process's PATH; empty when there is none.
std::string find_on_path(const std::string& name);

// Polls predicate every 10 ms until it holds or timeout passes.
bool wait_until(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};
using Env = std::map<std::string, std::string>;
// The current environment with env on top, as "key=value" texts (an empty
// value with a key starting "-" removes "key" instead).
std::vector<std::string> child_environment(const Env& env);
// The NUL-ended lists an exec call takes: the program and its arguments, and
// the child's environment (child_environment). Pointers into the object, so
// it stays where it was made.
struct ExecLists {
  ExecLists(const std::string& program, const std::vector<std::string>& args, const Env& env);
  ExecLists(const ExecLists&) = delete;
  ExecLists& operator=(const ExecLists&) = delete;
  std::vector<std::string> arg_texts, env_texts;
  std::vector<char*> argv, envp;
};
// Runs program with args; env entries are set on top of the current environment
// (an empty value with a key starting "-" removes "key" instead).
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const Env& env = {},
                      const std::optional<std::string>& stdin_text = std::nullopt,
                      const std::optional<fs::path>& cwd = std::nullopt);
RunResult run_probe(const std::vector<std::string>& args, const Env& env = {},
                    const std::optional<std::string>& stdin_text = std::nullopt);
RunResult run_portlark(const std::vector<std::string>& args, const Env& env = {},
                       const std::optional<std::string>& stdin_text = std::nullopt);
// Whether the portlark the tests run finds the window program beside it (the
// build folder holds portlark-desktop once the desktop is built), which
// decides where its texts send the person. The tests' own process words its
// texts as on a machine without the window, whatever the build folder holds.
bool app_beside_portlark();

// Fake programs in "<home>/.local/bin", each recording every call's arguments.
// Run the code under test with env() so its merged PATH finds them first.
class FakeBin {
 public:
  explicit FakeBin(fs::path home);
  // body is bash run after the call is recorded; "$@" holds the arguments.
  void add(const std::string& name, std::string_view body = "exit 0");
  std::vector<std::vector<std::string>> calls(const std::string& name) const;
  const fs::path& home() const { return home_; }
  fs::path bin_dir() const { return home_ / ".local/bin"; }
  // HOME, PORTLARK_NO_SHELL_PATH=1 and a plain PATH.
  Env env() const;

 private:
  fs::path home_;
};

// One call a fake tool received, as pl-fake recorded it.
struct FakeCall {
  std::string tool;
  std::vector<std::string> argv;  // the arguments after the program name
  std::string cwd;
  // CI, TERM, NO_COLOR, GIT_TERMINAL_PROMPT and the scenario's record_env
  // names, those that were set.
  std::map<std::string, std::string> env;
  std::optional<std::string> stdin_text;  // only when the rule said read_stdin
};

// Outside programs faked by pl-fake: links named after each tool in
// "<home>/.local/bin", all pointing at pl-fake, and a scenario folder
// "<home>/.pl-fake" holding "{tool}.json" (the rules) and "calls.jsonl" (every
// call). Run the code under test as a child with env().
class FakeTools : public FakeBin {
 public:
  explicit FakeTools(fs::path home);
  // Links the tool to pl-fake; a non-empty scenario (JSON text:
  // {"rules":[...],"record_env":[...]}) is written as its "{tool}.json".
  void fake(const std::string& tool, std::string_view scenario = {});
  const fs::path& dir() const { return dir_; }
  // The calls of one tool in the order they were recorded.
  std::vector<FakeCall> calls(const std::string& tool) const;
  // FakeBin::env() and PL_FAKE_DIR.
  Env env() const;
  // env() with the store at `store_root` and secrets in memory.
  Env store_env(const fs::path& store_root) const;
  // A sentence naming a faked tool that the merged PATH finds earlier (in
  // /opt/homebrew/bin, /opt/homebrew/sbin or /usr/local/bin), so the fake
  // would not run; none when every fake wins. Tests skip with it.
  std::optional<std::string> shadowed() const;

 private:
  fs::path dir_;
  std::vector<std::string> tools_;
};

// Keyring tests run in a private session that scripts/with-keyring starts.
// A sentence to skip with when no Secret Service answers there; none when the
// keyring answers. Any other keyring failure fails the calling test fatally,
// so a fixture's SetUp that calls this stops before the test body.
std::optional<std::string> keyring_missing();

// A git repository with fixed author and dates.
class GitRepo {
 public:
  explicit GitRepo(fs::path dir);
  const fs::path& dir() const { return dir_; }
  void write(const fs::path& rel, std::string_view text);
  // Stages everything and commits; returns the commit id.
  std::string commit(const std::string& message);
  void tag(const std::string& name, bool annotated = false);
  std::string git(const std::vector<std::string>& args);

 private:
  fs::path dir_;
  int commits_ = 0;
};

}  // namespace testkit
