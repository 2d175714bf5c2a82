// pl-fake: the one stand-in for outside programs in tests. It acts by the name
// it was started under (a link named "git", "gh", "hdiutil", ...):
//
// 1. It appends one JSON line to "$PL_FAKE_DIR/calls.jsonl" with a single
//    write on a descriptor opened with O_APPEND, so parallel calls never
//    interleave: {"tool","argv","cwd","env","stdin"}.
// 2. It runs the first rule of "$PL_FAKE_DIR/{tool}.json" whose `when`
//    matches: mkdir, write, copy, zip, stdout, stderr, sleep_ms
//    (ignore_term makes the sleep outlast SIGTERM), then signal or exit.
//    `list` writes each [FOLDER, FILE] pair's folder listing (names and
//    permission bits) to FILE. `read_stdin` records the standard input;
//    `echo_stdin` also writes it to standard output, first.
//
// `"zip": true` acts as `ditto -c -k` on the call's own arguments, with the
// real `zip`: the second-to-last argument is archived into the last (made
// absolute against the working folder). With --keepParent the source folder
// is the archive's top entry; a folder without it is archived by its
// contents; a single file as itself. A failing zip ends the fake with its
// status.
//
// Without a scenario file or a matching rule it exits 0 silently. A scenario
// it cannot read ends it with status 125 and a line on standard error, so a
// broken test fixture is never taken for a tool's answer.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pl/json/json.hpp"
#include "pl/base/text.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;

constexpr int kBroken = 125;

[[noreturn]] void broken(const std::string& tool, const std::string& why) {
  std::string line = fmt::format("pl-fake ({}): {}\n", tool, why);
  (void)!::write(2, line.data(), line.size());
  std::_Exit(kBroken);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

struct Call {
  std::string tool;
  std::vector<std::string> args;  // after argv[0]
  std::string cwd;
  std::string dir;  // the scenario folder
};

// "{env:NAME}" (the variable, empty when unset), "{arg:N}" (from 1; negative
// from the end; out of range: empty), "{cwd}", "{dir}".
std::string fill(std::string_view text, const Call& c) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      size_t close = text.find('}', i);
      if (close != std::string_view::npos) {
        std::string_view word = text.substr(i + 1, close - i - 1);
        std::optional<std::string> value;
        if (word == "cwd") {
          value = c.cwd;
        } else if (word == "dir") {
          value = c.dir;
        } else if (word.starts_with("env:")) {
          const char* v = std::getenv(std::string(word.substr(4)).c_str());
          value = v ? v : "";
        } else if (word.starts_with("arg:")) {
          std::string num(word.substr(4));
          char* end = nullptr;
          long n = std::strtol(num.c_str(), &end, 10);
          if (!num.empty() && end && *end == '\0') {
            long size = static_cast<long>(c.args.size());
            long idx = n > 0 ? n - 1 : size + n;
            value = n != 0 && idx >= 0 && idx < size ? c.args[static_cast<size_t>(idx)] : std::string();
          }
        }
        if (value) {
          out += *value;
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

const std::string& need_string(const json::Value& v, const Call& c, std::string_view what) {
  if (const auto* s = v.as_string()) return *s;
  broken(c.tool, fmt::format("{} must be text", what));
}

std::vector<std::string> strings_of(const json::Value* v, const Call& c, std::string_view what) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  const auto* a = v->as_array();
  if (a == nullptr) broken(c.tool, fmt::format("{} must be a list of texts", what));
  for (const auto& item : *a) out.push_back(need_string(item, c, what));
  return out;
}

std::vector<std::pair<std::string, std::string>> pairs_of(const json::Value* v, const Call& c,
                                                          std::string_view what) {
  std::vector<std::pair<std::string, std::string>> out;
  if (v == nullptr) return out;
  const auto* a = v->as_array();
  if (a == nullptr) broken(c.tool, fmt::format("{} must be a list of pairs", what));
  for (const auto& item : *a) {
    auto pair = strings_of(&item, c, what);
    if (pair.size() != 2) broken(c.tool, fmt::format("{} must be a list of pairs", what));
    out.emplace_back(std::move(pair[0]), std::move(pair[1]));
  }
  return out;
}

// Every condition given must hold: `prefix` (the first arguments), `contains`
// (each word is one of the arguments), `args` (exactly these arguments).
bool matches(const json::Value& rule, const Call& c) {
  const json::Value* when = rule.find("when");
  if (when == nullptr || when->is_null()) return true;
  if (when->as_object() == nullptr) broken(c.tool, "`when` must be an object");
  auto prefix = strings_of(when->find("prefix"), c, "`when.prefix`");
  if (prefix.size() > c.args.size() || !std::equal(prefix.begin(), prefix.end(), c.args.begin())) return false;
  for (const auto& word : strings_of(when->find("contains"), c, "`when.contains`"))
    if (std::find(c.args.begin(), c.args.end(), word) == c.args.end()) return false;
  if (const auto* exact = when->find("args"))
    if (strings_of(exact, c, "`when.args`") != c.args) return false;
  return true;
}

int signal_number(std::string_view name) {
  if (name.starts_with("SIG")) name.remove_prefix(3);
  static constexpr std::pair<std::string_view, int> kSignals[] = {
      {"TERM", SIGTERM}, {"KILL", SIGKILL}, {"INT", SIGINT},   {"HUP", SIGHUP},
      {"QUIT", SIGQUIT}, {"ABRT", SIGABRT}, {"SEGV", SIGSEGV}, {"PIPE", SIGPIPE},
      {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};
  for (const auto& [n, s] : kSignals)
    if (n == name) return s;
  return 0;
}

void record(const Call& c, const json::Value* scenario, const std::optional<std::string>& stdin_text) {
  std::vector<std::string> names = {"CI", "TERM", "NO_COLOR", "GIT_TERMINAL_PROMPT"};
  if (scenario != nullptr)
    for (auto& n : strings_of(scenario->find("record_env"), c, "`record_env`"))
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  json::Object env;
  for (const auto& n : names)
    if (const char* v = std::getenv(n.c_str())) env.push_back_unchecked(n, json::Value(pl::text::from_utf8_lossy(v)));
  json::Array argv;
  for (const auto& a : c.args) argv.emplace_back(pl::text::from_utf8_lossy(a));
  json::Object line;
  line.push_back_unchecked("tool", json::Value(c.tool));
  line.push_back_unchecked("argv", json::Value(std::move(argv)));
  line.push_back_unchecked("cwd", json::Value(pl::text::from_utf8_lossy(c.cwd)));
  line.push_back_unchecked("env", json::Value(std::move(env)));
  line.push_back_unchecked("stdin", stdin_text ? json::Value(pl::text::from_utf8_lossy(*stdin_text)) : json::Value());
  std::string text = json::to_compact(json::Value(std::move(line)));
  text += '\n';
  const std::string path = c.dir + "/calls.jsonl";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) broken(c.tool, fmt::format("cannot open {}: {}", path, std::strerror(errno)));
  // One write: appends of one write never interleave with other writers'.
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) broken(c.tool, fmt::format("cannot write {}", path));
}

void copy_path(const fs::path& from, const fs::path& to, const Call& c) {
  std::error_code ec;
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) broken(c.tool, fmt::format("cannot copy {} to {}: {}", from.string(), to.string(), ec.message()));
}

// One line per entry of the folder, in name order: its name and its
// permission bits in octal ("AuthKey_K.p8 600"); nothing for a missing folder.
void list_folder(const fs::path& dir, const fs::path& to, const Call& c) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const auto perms = static_cast<unsigned>(entry.symlink_status(ec).permissions()) & 0777u;
    lines.push_back(fmt::format("{} {:o}\n", entry.path().filename().string(), perms));
  }
  std::sort(lines.begin(), lines.end());
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) broken(c.tool, fmt::format("cannot write {}: {}", to.string(), std::strerror(errno)));
  for (const auto& l : lines) write_all(fd, l);
  ::close(fd);
}

// The real zip on PATH, never a fake standing in for it.
std::string real_zip(const Call& c) {
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / "zip";
    if (::access(candidate.c_str(), X_OK) == 0 && fs::canonical(candidate, ec) != self) return candidate.string();
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  broken(c.tool, "no zip program on PATH");
}

// `ditto -c -k [options] SOURCE DEST` with zip writing the archive to DEST.
void ditto_zip(const Call& c) {
  if (c.args.size() < 2) broken(c.tool, "`zip` needs a source and a destination");
  const fs::path source = fs::absolute(c.args[c.args.size() - 2]);
  const fs::path dest = fs::absolute(c.args.back());
  const bool keep_parent = std::find(c.args.begin(), c.args.end(), "--keepParent") != c.args.end();
  std::error_code ec;
  const bool folder = fs::is_directory(source, ec);
  fs::path run_in = source.parent_path();
  std::string item = source.filename().string();
  if (folder && !keep_parent) {
    run_in = source;
    item = ".";
  }
  // Written through standard output: zip would add ".zip" to a name without
  // one and add to an archive already there, where ditto replaces it.
  const int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::string line = fmt::format("ditto: {}: {}\n", dest.string(), std::strerror(errno));
    write_all(2, line);
    std::_Exit(1);
  }
  const std::string zip = real_zip(c);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    if (::chdir(run_in.c_str()) != 0) std::_Exit(126);
    std::vector<const char*> argv = {"zip", "-q", "-r", "-X", "-y", "-", item.c_str(), nullptr};
    ::execv(zip.c_str(), const_cast<char* const*>(argv.data()));
    std::_Exit(127);
  }
  ::close(out);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = pid < 0 ? 1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code != 0) std::_Exit(code);
}

[[noreturn]] void act(const json::Value& rule, const Call& c, const std::optional<std::string>& stdin_text) {
  for (const auto& p : strings_of(rule.find("mkdir"), c, "`mkdir`")) {
    std::error_code ec;
    fs::create_directories(fill(p, c), ec);
    if (ec) broken(c.tool, fmt::format("cannot make {}: {}", fill(p, c), ec.message()));
  }
  for (const auto& [p, text] : pairs_of(rule.find("write"), c, "`write`")) {
    fs::path path = fill(p, c);
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) broken(c.tool, fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
    write_all(fd, fill(text, c));
    ::close(fd);
  }
  for (const auto& [from, to] : pairs_of(rule.find("copy"), c, "`copy`")) copy_path(fill(from, c), fill(to, c), c);
  for (const auto& [dir, to] : pairs_of(rule.find("list"), c, "`list`")) list_folder(fill(dir, c), fill(to, c), c);
  if (const auto* zip = rule.find("zip"); zip && zip->as_bool().value_or(false)) ditto_zip(c);
  if (const auto* echo = rule.find("echo_stdin"); echo && echo->as_bool().value_or(false) && stdin_text)
    write_all(1, *stdin_text);
  if (const auto* out = rule.find("stdout")) write_all(1, fill(need_string(*out, c, "`stdout`"), c));
  if (const auto* err = rule.find("stderr")) write_all(2, fill(need_string(*err, c, "`stderr`"), c));
  if (const auto* ignore = rule.find("ignore_term"); ignore && ignore->as_bool().value_or(false))
    std::signal(SIGTERM, SIG_IGN);
  if (const auto* ms = rule.find("sleep_ms")) {
    auto n = ms->as_u64();
    if (!n) broken(c.tool, "`sleep_ms` must be a whole number");
    std::this_thread::sleep_for(std::chrono::milliseconds(*n));
  }
  if (const auto* sig = rule.find("signal")) {
    int s = signal_number(need_string(*sig, c, "`signal`"));
    if (s == 0) broken(c.tool, fmt::format("unknown signal {}", *sig->as_string()));
    std::signal(s, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, s);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::kill(::getpid(), s);
    std::_Exit(128 + s);
  }
  int status = 0;
  if (const auto* code = rule.find("exit")) {
    auto n = code->as_i64();
    if (!n) broken(c.tool, "`exit` must be a whole number");
    status = static_cast<int>(*n);
  }
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  json::set_object_order(json::ObjectOrder::Insertion);
  Call c;
  c.tool = argc > 0 ? fs::path(argv[0]).filename().string() : "pl-fake";
  c.args.assign(argv + std::min(argc, 1), argv + argc);
  const char* dir = std::getenv("PL_FAKE_DIR");
  if (dir == nullptr || *dir == '\0') broken(c.tool, "PL_FAKE_DIR is not set");
  c.dir = dir;
  std::error_code ec;
  c.cwd = fs::current_path(ec).string();

  std::optional<json::Value> scenario;
  const fs::path file = fs::path(c.dir) / (c.tool + ".json");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string text = read_all(fd);
    ::close(fd);
    auto v = json::parse_value(text);
    if (!v) broken(c.tool, fmt::format("{}: {}", file.string(), v.error().display()));
    scenario = std::move(*v);
  } else if (errno != ENOENT) {
    broken(c.tool, fmt::format("cannot read {}: {}", file.string(), std::strerror(errno)));
  }

  const json::Value* rule = nullptr;
  if (scenario) {
    const json::Value* rules = scenario->find("rules");
    if (rules != nullptr && rules->as_array() == nullptr) broken(c.tool, "`rules` must be a list");
    if (rules != nullptr)
      for (const auto& r : *rules->as_array()) {
        if (r.as_object() == nullptr) broken(c.tool, "each rule must be an object");
        if (matches(r, c)) {
          rule = &r;
          break;
        }
      }
  }
  std::optional<std::string> stdin_text;
  if (rule != nullptr)
    for (const char* key : {"read_stdin", "echo_stdin"})
      if (const auto* r = rule->find(key); !stdin_text && r && r->as_bool().value_or(false)) stdin_text = read_all(0);
  record(c, scenario ? &*scenario : nullptr, stdin_text);
  if (rule == nullptr) return 0;
  act(*rule, c, stdin_text);
}
