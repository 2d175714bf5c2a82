/*
 * Works out the PATH that tools are searched on and run with, by merging what the login shell
 * reports with well-known folders and this process's own PATH. user_path() asks one process-wide
 * cache, whose probe prefers a record file and waits for the shell when that record is missing,
 * names another shell or no longer matches the start-up files. A record that is merely old still
 * answers while a detached thread renews it. Until a probe has succeeded, callers get
 * fallback_path(), and PORTLARK_NO_SHELL_PATH turns the shell off altogether.
 */
#include "pl/tools/shell_record.hpp"
#include "pl/tools/user_path.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"

extern char** environ;

namespace pl::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Start-up files may print text of their own, so the PATH is sent between two markers. The same
// text is spelled out in kCommand, and the two must change together.
constexpr std::string_view kMarker = "__PLPATH__";
constexpr const char* kCommand = "printf '__PLPATH__%s__PLPATH__' \"$PATH\"";
// How long get() waits after a failed probe before it starts another, counted from the start of
// the failed one.
constexpr auto kRetryAfter = 60s;

// A value that is not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_utf8(v)) return std::nullopt;
  return std::string(v);
}

// "/home/a" and "/home/a/" both give "/home/a/go/bin". An empty home leaves the entry relative,
// and merge_path() then drops it.
std::string join(const std::string& home, std::string_view rel) {
  if (home.empty()) return text::from_utf8_lossy(rel);
  std::string p = home;
  if (!p.ends_with('/')) p += '/';
  p += rel;
  return text::from_utf8_lossy(p);
}

bool is_dir(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Empty parts are kept, so "/a::/b" gives three entries and an empty string gives one;
// merge_path() sorts them out.
void split_into(std::vector<std::string>& out, std::string_view s) {
  while (true) {
    size_t c = s.find(':');
    out.emplace_back(s.substr(0, c));
    if (c == std::string_view::npos) return;
    s.remove_prefix(c + 1);
  }
}

}  // namespace

std::string home_dir() {
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string("/");
}

// Versions are compared as numbers, so v20.10.0 beats v20.9.0, which the order of the names would
// put the other way round. A version without a bin folder is passed over.
std::optional<std::string> newest_nvm_bin(const std::string& home) {
  std::error_code ec;
  fs::directory_iterator it(join(home, ".nvm/versions/node"), ec);
  if (ec) return std::nullopt;
  std::optional<std::tuple<uint64_t, uint64_t, uint64_t>> best;
  std::string best_bin;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = text::from_utf8_lossy(it->path().filename().native());
    std::string_view rest = name;
    if (rest.starts_with('v')) rest.remove_prefix(1);
    uint64_t nums[3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      size_t dot = rest.find('.');
      // The first two numbers must each be followed by a dot: "v18.2" fails at k = 1, and the
      // folder is skipped.
      if (k < 2 && dot == std::string_view::npos) ok = false;
      auto n = ok ? text::read_u64(rest.substr(0, dot)) : std::nullopt;
      if (!n) ok = false;
      else nums[k] = *n;
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    if (!ok) continue;
    auto bin = it->path() / "bin";
    if (!is_dir(bin.native())) continue;
    std::tuple<uint64_t, uint64_t, uint64_t> v{nums[0], nums[1], nums[2]};
    if (!best || v >= *best) {  // a later entry wins a tie
      best = v;
      best_bin = text::from_utf8_lossy(bin.native());
    }
  }
  if (!best) return std::nullopt;
  return best_bin;
}

// The order is the priority: the login shell's entries, Homebrew and /usr/local, folders under
// home, nvm, shims, the system's folders and last this process's PATH. A folder named twice keeps
// its first place, so an entry the shell put early is not moved back by the fixed lists.
std::string merge_path(const std::optional<std::string>& login, const std::optional<std::string>& process,
                       const std::string& home) {
  std::vector<std::string> entries;
  if (login) split_into(entries, *login);
  for (const char* p : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"}) entries.emplace_back(p);
  for (const char* rel : {".cargo/bin", ".local/bin", ".bun/bin", ".deno/bin", "go/bin", ".pub-cache/bin",
                          "flutter/bin", "Library/Android/sdk/platform-tools", ".volta/bin", ".fastlane/bin"})
    entries.push_back(join(home, rel));
  if (auto nvm = newest_nvm_bin(home)) entries.push_back(*nvm);
  // These are added if they exist now. The fixed folders above go in unchecked, so one that is
  // created later works even from a PATH that was cached before.
  for (const char* rel : {".asdf/shims", ".local/share/mise/shims"}) {
    std::string p = join(home, rel);
    if (is_dir(p)) entries.push_back(p);
  }
  for (const char* p : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) entries.emplace_back(p);
  if (process) split_into(entries, *process);

  std::string out;
  std::unordered_set<std::string> seen;
  for (auto& e : entries) {
    // Empty and relative entries would depend on the working folder. They are dropped before
    // insert(), whose second value is false for a folder that was seen already.
    if (e.empty() || e[0] != '/' || !seen.insert(e).second) continue;
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

std::string fallback_path() { return merge_path(std::nullopt, env_text("PATH"), home_dir()); }

// --- the login shell ---------------------------------------------------------

namespace {

// Filled by the reader thread and searched by the probe, both under the mutex.
struct SharedOutput {
  std::mutex mutex;
  std::string bytes;
};

// Gives nothing until the second marker has arrived, so half an answer is not taken for a PATH:
// "hello__PLPATH__/bin:/usr/bin__PLPATH__" gives "/bin:/usr/bin".
std::optional<std::string> between_markers(const std::string& text) {
  size_t a = text.find(kMarker);
  if (a == std::string::npos) return std::nullopt;
  size_t from = a + kMarker.size();
  size_t b = text.find(kMarker, from);
  if (b == std::string::npos) return std::nullopt;
  return text.substr(from, b - from);
}

// Starts the shell in a session of its own with standard input and error on
// the null device and standard output on out_fd; -1 when it cannot start.
pid_t spawn_shell(const std::string& shell, int out_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The pipe's own descriptors close on exec, but the copy made by dup2 does not, so the shell
  // keeps just this one as its standard output.
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  sigset_t def, none;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);  // ignored in this process, not in the shell
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal sets above have no effect without their flags. The new session makes the shell's
  // pid its group id as well, which kill_and_reap() relies on.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Interactive and login together, because people set their PATH in either kind of start-up file.
  std::string a1 = "-ilc", a2 = kCommand;
  std::string a0 = shell;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, shell.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn reports failure through its return value, not through errno.
  return rc == 0 ? pid : -1;
}

// Whether the child has ended, without reaping it: its pid (and so its group
// id) stays reserved until the final kill has been sent.
bool has_ended(pid_t pid) {
  // Zeroed first: with WNOHANG and a child that still runs, waitid succeeds and si_pid stays 0.
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  // A failed wait counts as ended, so the probe goes on to its short grace time instead of the
  // full limit.
  return r < 0 || info.si_pid == pid;
}

// To be called once per pid: after the wait, the system may give the number to another process.
void kill_and_reap(pid_t pid) {
  // The shell leads its own session; its group also holds whatever its
  // start-up files left running, which would keep our pipe open.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Success is judged by the two markers alone, not by the exit status or the end of the pipe, since
// a program started by the shell may hold the pipe open long after the answer.
ShellOutcome login_shell_probe_with(const std::string& shell, const ShellProbeLimits& limits) {
  ShellOutcome failed{ShellOutcome::Kind::Failed, {}};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failed;
  pid_t pid = spawn_shell(shell, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return failed;
  }

  // The reader is detached and can outlive this call if something still holds the pipe. It
  // therefore shares ownership of the buffer and closes the read end itself.
  auto out = std::make_shared<SharedOutput>();
  try {
    std::thread([out, fd = fds[0]] {
      pl::catch_all([&] {
        char buf[8192];
        while (true) {
          ssize_t n = ::read(fd, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          std::lock_guard lock(out->mutex);
          out->bytes.append(buf, static_cast<size_t>(n));
        }
      });
      ::close(fd);
    }).detach();
  } catch (const std::system_error&) {
    ::close(fds[0]);
    // No reader took over, so the read end is closed here and the shell, already running, must be
    // stopped.
    kill_and_reap(pid);
    return failed;
  }

  ShellOutcome result = failed;
  auto deadline = clock::steady_now() + limits.total;
  std::optional<clock::SteadyTime> ended_at;
  while (true) {
    std::string text;
    {
      std::lock_guard lock(out->mutex);
      // Copied under the lock and searched outside it. A character cut off at the end does no
      // harm, as the next round converts all the bytes afresh.
      text = text::from_utf8_lossy(out->bytes);
    }
    if (auto found = between_markers(text)) {
      result = {ShellOutcome::Kind::Found, std::move(*found)};
      break;
    }
    auto now = clock::steady_now();
    // The exit is noted once and the search goes on for limits.after_exit, because the reader may
    // not yet have stored what the shell wrote last.
    if (!ended_at && has_ended(pid)) ended_at = now;
    if (now >= deadline) break;
    if (ended_at && now - *ended_at > limits.after_exit) break;
    clock::sleep_for(limits.poll);
  }
  // Reached after success too: the shell may still be running its closing commands, and it has to
  // be reaped in any case.
  kill_and_reap(pid);
  return result;
}

namespace {
std::string login_shell() { return env_text("SHELL").value_or("/bin/zsh"); }
}  // namespace

// Off differs from Failed: PathCache keeps the answer for Off, but tries again after a failure.
ShellOutcome login_shell_probe(const ShellProbeLimits& limits) {
  if (std::getenv("PORTLARK_NO_SHELL_PATH")) return {ShellOutcome::Kind::Off, {}};
  return login_shell_probe_with(login_shell(), limits);
}

// --- the record kept between processes ------------------------------------------

std::optional<ShellRecord> read_shell_record(const fs::path& file) {
  auto text = fsx::read_project_file(file, 1 << 20);
  if (!text) return std::nullopt;
  auto value = json::from_text<json::Value>(*text);
  if (!value || !value->as_object()) return std::nullopt;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    const json::Value* v = value->find(key);
    if (!v || !v->as_string()) return std::nullopt;
    return std::string(*v->as_string());
  };
  auto number_of = [&](const char* key) -> std::optional<int64_t> {
    const json::Value* v = value->find(key);
    return v ? v->as_i64() : std::nullopt;
  };
  auto shell = text_of("shell"), path = text_of("path");
  auto mtime = number_of("shell_mtime_ns"), read_at = number_of("read_at");
  // These four fields are required. A record without "startup" is still read, with an empty text
  // that cannot equal a SHA-256 in hex, so the next look asks the shell again.
  if (!shell || !path || !mtime || !read_at) return std::nullopt;
  return ShellRecord{std::move(*shell), *mtime, std::move(*path), *read_at, text_of("startup").value_or("")};
}

void write_shell_record(const fs::path& file, const ShellRecord& record) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  json::Object o;
  o.push_back_unchecked("shell", json::Value(record.shell));
  o.push_back_unchecked("shell_mtime_ns", json::Value(record.shell_mtime_ns));
  o.push_back_unchecked("path", json::Value(record.path));
  o.push_back_unchecked("read_at", json::Value(record.read_at));
  o.push_back_unchecked("startup", json::Value(record.startup));
  // Only a cache: a record that cannot be kept costs one more shell later.
  (void)store::write_atomic(file, json::to_compact(json::Value(std::move(o))));
}

// Chosen by the shell's file name, so "/usr/local/bin/fish" counts as fish. Files that do not
// exist are listed as well, because creating one later must show up as a change.
std::vector<fs::path> startup_files(std::string_view shell, const std::string& home) {
  const std::string name = fs::path(std::string(shell)).filename().string();
  const fs::path h = home;
  std::vector<fs::path> out;
  if (name == "bash") {
    out = {h / ".bash_profile", h / ".bash_login", h / ".profile", h / ".bashrc", "/etc/profile", "/etc/profile.d",
           "/etc/bash.bashrc", "/etc/bashrc"};
  } else if (name == "zsh") {
    // ZDOTDIR, when set, is where zsh looks for its own files instead of the home folder.
    const fs::path z = env_text("ZDOTDIR").value_or(home);
    out = {z / ".zshenv", z / ".zprofile", z / ".zshrc", z / ".zlogin", h / ".profile"};
    for (const char* sys : {"/etc/zshenv", "/etc/zprofile", "/etc/zshrc", "/etc/zlogin", "/etc/zsh/zshenv",
                            "/etc/zsh/zprofile", "/etc/zsh/zshrc", "/etc/zsh/zlogin", "/etc/profile",
                            "/etc/profile.d"})
      out.emplace_back(sys);
  } else if (name == "fish") {
    const fs::path config = env_text("XDG_CONFIG_HOME").value_or((h / ".config").string());
    // fish_add_path keeps what it adds in fish_variables.
    out = {config / "fish/config.fish", config / "fish/conf.d", config / "fish/fish_variables",
           "/etc/fish/config.fish", "/etc/fish/conf.d"};
  } else {
    out = {h / ".profile", "/etc/profile", "/etc/profile.d"};
    if (name == "ksh" || name == "mksh") out.push_back(h / ".kshrc");
  }
  return out;
}

// Hashes one line per file with its path, size and modification time; the contents are not read. A
// missing file is written as " -", so creating or deleting one changes the result just as an edit
// does.
std::string startup_state(std::string_view shell, const std::string& home) {
  std::string state;
  auto add = [&](const fs::path& p) {
    struct stat st {};
    state += p.native();
    if (::stat(p.c_str(), &st) != 0) {
      state += " -\n";
      return;
    }
    state += fmt::format(" {} {}.{}\n", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  for (const fs::path& p : startup_files(shell, home)) {
    add(p);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) continue;
    // A folder of snippets: each one counts, in a fixed order.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& e : entries) add(e);
  }
  return crypto::sha256_hex(state);
}

namespace {

// The shell file's modification time; 0 when it cannot be read.
int64_t mtime_ns(const std::string& shell) {
  struct stat st {};
  if (::stat(shell.c_str(), &st) != 0) return 0;
  // Seconds and nanoseconds in one number: 5 s and 7 ns give 5000000007.
  return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

ShellOutcome probe_and_keep(const fs::path& file, const std::string& shell, int64_t mtime,
                            const ShellProbeLimits& limits, std::atomic<bool>* running = nullptr) {
  // Taken before the shell runs: a file written meanwhile makes the next
  // look read it again.
  std::string startup = startup_state(shell, home_dir());
  ShellOutcome o = login_shell_probe_with(shell, limits);
  // Cleared once the shell is done, whether it answered or not. If something throws before this
  // line, the caller clears the flag.
  if (running) *running = false;
  // A failed probe writes nothing, so an older record stays usable.
  if (o.kind == ShellOutcome::Kind::Found)
    write_shell_record(file, ShellRecord{shell, mtime, o.text, clock::unix_seconds(), std::move(startup)});
  return o;
}

}  // namespace

// Waits for the shell when there is no record for it or the start-up files have changed; otherwise
// the kept PATH is returned at once, however old it is.
ShellOutcome kept_login_probe_with(const fs::path& file, const std::string& shell, const ShellProbeLimits& limits) {
  const int64_t mtime = mtime_ns(shell);
  auto kept = read_shell_record(file);
  if (!kept || kept->shell != shell) return probe_and_keep(file, shell, mtime, limits);
  // The person changed what the shell sets up: the kept PATH is known to be
  // old, so it is read again now, not after the answer it would give.
  if (std::string startup = startup_state(shell, home_dir()); kept->startup != startup) {
    ShellOutcome fresh = probe_and_keep(file, shell, mtime, limits);
    if (fresh.kind == ShellOutcome::Kind::Found) return fresh;
    // A shell that no longer answers after the change is waited for once, not
    // by every command after it: the change counts as seen and the kept PATH
    // serves, renewed in the background as any record of its age is.
    kept->startup = std::move(startup);
    // read_at and the shell's modification time are kept as they were, so the record does not pass
    // for a newly read one.
    write_shell_record(file, *kept);
    return {ShellOutcome::Kind::Found, std::move(kept->path)};
  }
  const int64_t now = clock::unix_seconds();
  // A read_at in the future, as after the clock was set back, counts as old; without that test
  // such a record could stay fresh far too long. A changed modification time means the shell
  // program itself was replaced.
  const bool fresh = kept->read_at <= now && now - kept->read_at < std::chrono::seconds(kShellRecordLife).count() &&
                     kept->shell_mtime_ns == mtime;
  if (!fresh) {
    // One refresh per process; the old value serves until it is done.
    static std::atomic<bool> refreshing{false};
    // exchange returns the former value, so of several callers at once just the one that turned
    // false into true starts a thread.
    if (!refreshing.exchange(true)) {
      try {
        std::thread([file, shell, mtime, limits] {
          // A non-empty result from catch_all stands for an exception. The flag is then cleared
          // here, or no later call could refresh.
          if (!pl::catch_all([&] { probe_and_keep(file, shell, mtime, limits, &refreshing); }).empty())
            refreshing = false;
        }).detach();
      } catch (const std::system_error&) {
        // Without a thread there is no refresh now; the flag is cleared so that a later call can
        // try.
        refreshing = false;
      }
    }
  }
  return {ShellOutcome::Kind::Found, std::move(kept->path)};
}

ShellOutcome kept_login_probe() {
  if (std::getenv("PORTLARK_NO_SHELL_PATH")) return {ShellOutcome::Kind::Off, {}};
  return kept_login_probe_with(store::default_root() / "tmp" / kShellRecordFile, login_shell());
}

// --- the cache -----------------------------------------------------------------

struct PathCache::State {
  std::mutex mutex;
  // Set by the first probe that gives a lasting answer and not replaced afterwards.
  std::optional<std::string> path;
  // The start of the latest failed probe.
  std::optional<clock::SteadyTime> failed_at;
  // True while a probe is under way, so that two do not run at once.
  bool probing = false;
  // Set when the first probe is claimed; later ones run in the background.
  bool probed = false;
};

// Copies share this state, which lets a background probe record its result through a copy of the
// cache.
PathCache::PathCache() : s_(std::make_shared<State>()) {}

std::optional<std::string> PathCache::cached() const {
  std::lock_guard lock(s_->mutex);
  return s_->path;
}

// The first caller runs the probe itself and waits for it; callers in the meantime get the
// fallback. After a failure that began at 0 s, a call at 59 s gets the fallback, and one at 60 s
// starts a background probe but still returns the fallback.
std::string PathCache::get(const Probe& probe) const {
  auto started = clock::steady_now();
  bool first;
  {
    std::lock_guard lock(s_->mutex);
    if (s_->path) return *s_->path;
    bool waiting = s_->failed_at && started - *s_->failed_at < kRetryAfter;
    if (waiting || s_->probing) return fallback_path();
    // Claimed under the same lock as the checks above, so two callers cannot both start a probe.
    s_->probing = true;
    first = !s_->probed;
    s_->probed = true;
  }
  // A probe that throws counts as failed, so `probing` is always cleared.
  auto run = [](const Probe& p) {
    ShellOutcome outcome{ShellOutcome::Kind::Failed, {}};
    (void)pl::catch_all([&] { outcome = p(); });
    return outcome;
  };
  // The probe runs with the mutex released, so a slow shell does not hold up cached() or other
  // callers.
  if (first) return record(started, run(probe));
  try {
    std::thread([self = *this, probe, started, run] {
      (void)pl::catch_all([&] { self.record(started, run(probe)); });
    }).detach();
  } catch (const std::system_error&) {
    // Recorded as a failure, which clears `probing` and starts the waiting time again.
    record(started, ShellOutcome{ShellOutcome::Kind::Failed, {}});
  }
  return fallback_path();
}

// The PATH is put together before the mutex is taken, because merge_path() reads folders on disk.
// A failure is not stored as the path, so a later probe can still replace the fallback.
std::string PathCache::record(clock::SteadyTime started, const ShellOutcome& outcome) const {
  std::string path;
  bool store = true;
  switch (outcome.kind) {
    case ShellOutcome::Kind::Off: path = fallback_path(); break;
    case ShellOutcome::Kind::Failed:
      path = fallback_path();
      store = false;
      break;
    case ShellOutcome::Kind::Found: path = merge_path(outcome.text, env_text("PATH"), home_dir()); break;
  }
  std::lock_guard lock(s_->mutex);
  s_->probing = false;
  if (!store) s_->failed_at = started;
  else if (!s_->path) s_->path = path;
  return path;
}

namespace {
PathCache& user_cache() {
  static auto* c = new PathCache();  // never destroyed: retry threads hold it
  return *c;
}
}  // namespace

std::string user_path() {
  // Without the login shell nothing slow is learnt, so the PATH follows HOME
  // and PATH as they are now rather than as the first caller saw them.
  if (std::getenv("PORTLARK_NO_SHELL_PATH")) return fallback_path();
  return user_cache().get([] { return kept_login_probe(); });
}

// Answers at once from the cache or the fallback and starts no probe, so the result can differ
// from what user_path() gives later.
std::string quick_path() {
  if (std::getenv("PORTLARK_NO_SHELL_PATH")) return fallback_path();
  if (auto p = user_cache().cached()) return *p;
  return fallback_path();
}

}  // namespace pl::tools
