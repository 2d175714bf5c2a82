// The connector's own runner and the login-shell probe. The connector waits
// for every outside program with a time limit and treats a failed run as
// "nothing found", so the runner answers nothing instead of an error.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "pl/base/clock.hpp"
#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "tovik/detect.hpp"

extern char** environ;

namespace tovik::detect {

namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 15ms;
constexpr auto kStreamGrace = 500ms;
constexpr std::string_view kMarker = "__TOVIK__";

// Reads the pipe to its end on a detached thread and hands the text over once.
std::future<std::string> read_detached(int fd) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  std::thread([fd, promise] {
    std::string bytes;
    pl::catch_all([&] {
      char buf[16384];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
      }
    });
    ::close(fd);
    promise->set_value(pl::text::from_utf8_lossy(bytes));
  }).detach();
  return future;
}

std::string take(std::future<std::string>& f) {
  if (f.wait_for(kStreamGrace) != std::future_status::ready) return {};
  return f.get();
}

// The inherited environment with the command's variables on top.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : command.env) replaced = replaced || k == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : command.env) out.push_back(k + "=" + v);
  return out;
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

std::optional<Spawned> spawn(const Command& command) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // This process ignores SIGPIPE; the program gets the default back.
  sigset_t def;
  sigemptyset(&def);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&def, s);
  posix_spawnattr_setsigdefault(&attr, &def);
  // A session of its own, without the terminal: an interactive login shell
  // that finds the terminal held by another process group stops (SIGTTIN),
  // and nothing the connector runs may ask on a terminal anyway.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = command.program.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(command);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return std::nullopt;
  }
  return Spawned{pid, out[0], err[0]};
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + sep.size());
  }
}

}  // namespace

std::optional<Ran> run(const Command& command, std::chrono::milliseconds limit) {
  auto child = spawn(command);
  if (!child) return std::nullopt;
  auto out = read_detached(child->out);
  auto err = read_detached(child->err);
  const auto deadline = pl::clock::steady_now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child->pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return std::nullopt;
    if (done == child->pid) {
      std::string text = take(out);
      text += take(err);
      return Ran{std::move(text), WIFEXITED(status) && WEXITSTATUS(status) == 0};
    }
    if (pl::clock::steady_now() >= deadline) {
      // Its session's group too: what a shell's start-up files left running holds the pipes.
      ::kill(-child->pid, SIGKILL);
      ::kill(child->pid, SIGKILL);
      while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    pl::clock::sleep_for(kPoll);
  }
}

Shell ask_shell(const fs::path& home, const Vars& vars) {
  std::string shell = "/bin/zsh";
  if (auto s = vars("SHELL"); s && pl::text::is_utf8(*s)) shell = *s;
  const std::string script =
      "set +u 2>/dev/null; printf '__TOVIK__%s__TOVIK__%s__TOVIK__%s__TOVIK__' \"$PATH\" \"$CLAUDE_CONFIG_DIR\" "
      "\"$CODEX_HOME\"";
  auto ran = run(Command{shell, {"-ilc", script}, {}}, kShellLimit);
  const std::string output = ran ? ran->output : std::string();

  Shell result;
  const auto pieces = split(output, kMarker);
  std::vector<std::string> folders;
  const bool has_path = pieces.size() > 1 && !pieces[1].empty();
  if (has_path) {
    for (auto f : split(pieces[1], ":")) folders.emplace_back(f);
  } else {
    for (const char* f : {".local/bin", ".cargo/bin", ".bun/bin", ".volta/bin"}) folders.push_back((home / f).string());
    folders.push_back("/opt/homebrew/bin");
    folders.push_back("/usr/local/bin");
  }
  const char* names[] = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
  for (size_t i = 0; i < 2; ++i)
    if (pieces.size() > i + 2 && pieces[i + 2].starts_with('/')) result.vars[names[i]] = std::string(pieces[i + 2]);
  if (auto own = vars("PATH"))
    for (auto f : split(*own, ":")) folders.emplace_back(f);
  for (const auto& f : folders) {
    fs::path p(f);
    if (!p.is_absolute()) continue;
    bool seen = false;
    for (const auto& kept : result.path) seen = seen || kept == p;
    if (!seen) result.path.push_back(std::move(p));
  }
  return result;
}

}  // namespace tovik::detect
