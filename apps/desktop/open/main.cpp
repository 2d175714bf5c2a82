// portlark-open: how the desktop shows a coding agent on Linux.
//   portlark-open SCRIPT            runs the script in the first terminal
//                                   program found on PATH
//   portlark-open -a APP FOLDER     starts the application's command on the folder
// The program started is detached (a session of its own, no standard streams
// shared with this one); the exit status is 0 once it has started, else 1
// with one sentence on standard error (2 for a wrong command line).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/sink.hpp"
#include "pl/tools/known.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Terminal {
  std::string_view program;
  std::string_view run_flag;  // the word before the command to run
};
constexpr Terminal kTerminals[] = {{"x-terminal-emulator", "-e"},
                                   {"gnome-terminal", "--"},
                                   {"konsole", "-e"},
                                   {"xfce4-terminal", "-x"},
                                   {"xterm", "-e"}};

// The application's Linux commands, tried in order.
std::vector<std::string_view> commands_of(std::string_view app) {
  if (app == "Cursor") return {"cursor"};
  if (app == "Visual Studio Code") return {"code"};
  if (app == "Windsurf") return {"windsurf"};
  if (app == "Zed") return {"zeditor", "zed"};
  if (app == "Kiro") return {"kiro"};
  return {};
}

std::optional<fs::path> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  return pl::tools::find_on(name, path != nullptr ? path : "");
}

int fail(std::string_view sentence) {
  // The sentence names the script or folder it was given, escaped by the sink.
  (void)pl::sink::write(pl::sink::To::err, std::string(sentence) + "\n");
  return 1;
}

// Starts the program in a session of its own with its standard streams on
// the null device, without waiting for it.
int start_detached(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  sigset_t defaults;
  sigset_t none;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::string("Cannot start ") + program.string() + ": " + std::strerror(rc));
  return 0;
}

int usage() {
  (void)pl::sink::write(pl::sink::To::err, "usage: portlark-open SCRIPT | portlark-open -a APP FOLDER\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && !a[0].starts_with("-")) {
    for (const auto& t : kTerminals)
      if (auto program = on_path(t.program)) return start_detached(*program, {std::string(t.run_flag), a[0]});
    return fail("No terminal program was found (x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal or xterm).");
  }
  if (a.size() == 3 && a[0] == "-a") {
    for (auto command : commands_of(a[1]))
      if (auto program = on_path(command)) return start_detached(*program, {a[2]});
    return fail(a[1] + " is not installed on this computer.");
  }
  return usage();
}
