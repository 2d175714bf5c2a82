#include "testkit/testkit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pl/json/json.hpp"
#include "pl/model/host.hpp"

extern char** environ;

template <>
struct pl::json::Record<testkit::FakeCall> {
  using T = testkit::FakeCall;
  static constexpr std::string_view name = "FakeCall";
  static constexpr auto fields = std::make_tuple(
      Field<&T::tool>{"tool", Need::Required}, Field<&T::argv>{"argv", Need::Required},
      Field<&T::cwd>{"cwd", Need::Required}, Field<&T::env>{"env", Need::Default},
      Field<&T::stdin_text>{"stdin", Need::Optional, Emit::NullIfAbsent});
};

namespace testkit {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pltest-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only leftovers removable.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path.string());
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_exec_script(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/bash\n" + std::string(body) + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

void touch_ago(const fs::path& path, int64_t seconds) {
  struct timespec ts[2];
  clock_gettime(CLOCK_REALTIME, &ts[0]);
  ts[0].tv_sec -= seconds;
  ts[1] = ts[0];
  if (utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed for " + path.string());
}

std::string find_on_path(const std::string& name) {
  std::string_view path = std::getenv("PATH") ? std::getenv("PATH") : "";
  while (!path.empty()) {
    const auto colon = path.find(':');
    const fs::path candidate = fs::path(path.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
  }
  return {};
}

bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> child_environment(const Env& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (!k.empty() && k[0] == '-')
      vars.erase(k.substr(1));
    else
      vars[k] = v;
  }
  std::vector<std::string> envs;
  for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
  return envs;
}

ExecLists::ExecLists(const std::string& program, const std::vector<std::string>& args, const Env& env)
    : arg_texts{program}, env_texts(child_environment(env)) {
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  for (auto& s : arg_texts) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_texts) envp.push_back(s.data());
  envp.push_back(nullptr);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const Env& env,
                      const std::optional<std::string>& stdin_text, const std::optional<fs::path>& cwd) {
  ExecLists lists(program, args, env);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, lists.argv.data(), lists.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  std::thread writer([fd = in[1], text = stdin_text.value_or("")] {
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = write(fd, text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  });
  RunResult r;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  writer.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

RunResult run_probe(const std::vector<std::string>& args, const Env& env,
                    const std::optional<std::string>& stdin_text) {
  return run_program(programs::probe, args, env, stdin_text);
}

RunResult run_portlark(const std::vector<std::string>& args, const Env& env,
                       const std::optional<std::string>& stdin_text) {
  return run_program(programs::portlark, args, env, stdin_text);
}

bool app_beside_portlark() { return pl::model::app_beside(programs::portlark); }

namespace {
// Settled before any test runs, so a build folder with the window in it
// changes no unit test's expected text.
[[maybe_unused]] const bool kWithoutApp = (pl::model::use_app_here(false), true);
}  // namespace

FakeBin::FakeBin(fs::path home) : home_(std::move(home)) { fs::create_directories(bin_dir()); }

void FakeBin::add(const std::string& name, std::string_view body) {
  fs::path log = home_ / ".fakebin" / (name + ".calls");
  fs::create_directories(log.parent_path());
  // Each call is recorded as its argument count and arguments, NUL-separated,
  // so arguments may hold any byte but NUL.
  std::string script = "printf '%s\\0' \"$#\" \"$@\" >> '" + log.string() + "'\n" + std::string(body);
  write_exec_script(bin_dir() / name, script);
}

std::vector<std::vector<std::string>> FakeBin::calls(const std::string& name) const {
  std::vector<std::vector<std::string>> out;
  fs::path log = home_ / ".fakebin" / (name + ".calls");
  if (!fs::exists(log)) return out;
  std::string data = read_file(log);
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] == '\0') {
      parts.push_back(data.substr(start, i - start));
      start = i + 1;
    }
  for (size_t i = 0; i < parts.size();) {
    size_t n = std::stoul(parts[i++]);
    std::vector<std::string> call(parts.begin() + static_cast<long>(i), parts.begin() + static_cast<long>(i + n));
    i += n;
    out.push_back(std::move(call));
  }
  return out;
}

Env FakeBin::env() const {
  return {{"HOME", home_.string()}, {"PORTLARK_NO_SHELL_PATH", "1"}, {"PATH", "/usr/bin:/bin"}};
}

FakeTools::FakeTools(fs::path home) : FakeBin(std::move(home)), dir_(this->home() / ".pl-fake") {
  fs::create_directories(dir_);
}

void FakeTools::fake(const std::string& tool, std::string_view scenario) {
  fs::path link = bin_dir() / tool;
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_symlink(programs::fake, link);
  if (!scenario.empty()) write_file(dir_ / (tool + ".json"), scenario);
  if (std::find(tools_.begin(), tools_.end(), tool) == tools_.end()) tools_.push_back(tool);
}

std::vector<FakeCall> FakeTools::calls(const std::string& tool) const {
  std::vector<FakeCall> out;
  fs::path log = dir_ / "calls.jsonl";
  if (!fs::exists(log)) return out;
  std::istringstream lines(read_file(log));
  std::string line;
  while (std::getline(lines, line)) {
    auto call = pl::json::from_text<FakeCall>(line);
    if (!call) throw std::runtime_error("calls.jsonl: " + call.error().display() + ": " + line);
    if (call->tool == tool) out.push_back(std::move(*call));
  }
  return out;
}

Env FakeTools::env() const {
  Env e = FakeBin::env();
  e["PL_FAKE_DIR"] = dir_.string();
  return e;
}

Env FakeTools::store_env(const fs::path& store_root) const {
  Env e = env();
  e["PORTLARK_HOME"] = store_root.string();
  e["PORTLARK_SECRETS"] = "memory";
  return e;
}

std::optional<std::string> FakeTools::shadowed() const {
  for (const auto& tool : tools_)
    for (const char* folder : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"}) {
      fs::path p = fs::path(folder) / tool;
      if (access(p.c_str(), X_OK) == 0)
        return "The fake " + tool + " is not used: " + p.string() + " comes first on the merged PATH.";
    }
  return std::nullopt;
}

GitRepo::GitRepo(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Test Person"});
  git({"config", "user.email", "test@example.com"});
  git({"config", "commit.gpgsign", "false"});
  git({"config", "tag.gpgsign", "false"});
}

void GitRepo::write(const fs::path& rel, std::string_view text) { write_file(dir_ / rel, text); }

std::string GitRepo::git(const std::vector<std::string>& args) {
  // Dates advance one minute per commit from a fixed start so ids are stable.
  std::string date = std::to_string(1'700'000'000 + commits_ * 60) + " +0000";
  Env env{{"GIT_AUTHOR_DATE", date},        {"GIT_COMMITTER_DATE", date}, {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_AUTHOR_NAME", "Test Person"},
          {"GIT_AUTHOR_EMAIL", "test@example.com"}, {"GIT_COMMITTER_NAME", "Test Person"},
          {"GIT_COMMITTER_EMAIL", "test@example.com"}};
  std::vector<std::string> full{"-C", dir_.string()};
  full.insert(full.end(), args.begin(), args.end());
  RunResult r = run_program("git", full, env);
  if (r.status != 0) throw std::runtime_error("git failed: " + r.err);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

std::string GitRepo::commit(const std::string& message) {
  ++commits_;
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", message});
  return git({"rev-parse", "HEAD"});
}

void GitRepo::tag(const std::string& name, bool annotated) {
  if (annotated)
    git({"tag", "-a", name, "-m", name});
  else
    git({"tag", name});
}

}  // namespace testkit
