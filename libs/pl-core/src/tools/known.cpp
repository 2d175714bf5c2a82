/*
 * Finds the command-line programs that builds and releases use, asks them for their versions and
 * words the advice for installing them. status() joins the parts: find() searches the merged PATH,
 * ask_version() runs the program it found under a time limit, and install_hint() turns the table's
 * Mac hint into one that fits this host. all_statuses() does this for the whole table at once, one
 * thread per row, and learns the PATH before the first thread starts.
 */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/child.hpp"
#include "pl/base/text.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/process.hpp"
#include "pl/tools/known.hpp"
#include "pl/tools/user_path.hpp"

namespace pl::tools {

namespace {

// A row holds the name, the argument that prints the version, the hint for a Mac and what the tool
// is used for. The argument is kept per row because go wants "version" and xcodebuild "-version".
// all_statuses() reports in this order.
constexpr std::array<KnownTool, 20> kTools{{
    {"git", "--version", "xcode-select --install", "history, tags, changelog"},
    {"gh", "--version", "brew install gh", "GitHub repositories and releases"},
    {"glab", "--version", "brew install glab", "GitLab releases"},
    {"xcodebuild", "-version", "Install Xcode from the App Store", "Xcode and Swift apps"},
    {"swift", "--version", "xcode-select --install", "Swift packages"},
    {"node", "--version", "brew install node", "web, Electron and React Native builds"},
    {"npm", "--version", "brew install node", "JavaScript packages"},
    {"cargo", "--version", "curl https://sh.rustup.rs -sSf | sh", "Rust and Tauri"},
    {"cargo-tauri", "--version", "cargo install tauri-cli --locked", "Tauri apps without the JavaScript Tauri CLI"},
    {"flutter", "--version", "brew install --cask flutter", "Flutter apps"},
    {"docker", "--version", "Install Docker Desktop or OrbStack", "container images"},
    {"go", "version", "brew install go", "Go programs"},
    {"python3", "--version", "xcode-select --install", "Python packages, DMG layout"},
    {"fastlane", "--version", "brew install fastlane", "Google Play uploads"},
    {"vercel", "--version", "npm i -g vercel", "Vercel deployments"},
    {"netlify", "--version", "npm i -g netlify-cli", "Netlify deployments"},
    {"wrangler", "--version", "npm i -g wrangler", "Cloudflare Workers and Pages"},
    {"web-ext", "--version", "npm i -g web-ext", "Firefox add-ons"},
    {"goreleaser", "--version", "brew install goreleaser", "Go releases"},
    {"msstore", "--version", "Microsoft Store Developer CLI (Windows only)", "Microsoft Store"},
}};

// Programs and the Debian packages that give them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kDebian{{
    {"git", "git"},           {"gh", "gh"},
    {"node", "nodejs"},       {"npm", "npm"},
    {"npx", "npm"},           {"go", "golang-go"},
    {"python3", "python3"},   {"pip3", "python3-pip"},
    {"pipx", "pipx"},         {"cargo", "cargo"},
    {"rustc", "rustc"},       {"cmake", "cmake"},
    {"ninja", "ninja-build"}, {"make", "make"},
    {"gcc", "gcc"},           {"g++", "g++"},
    {"rsync", "rsync"},       {"ssh", "openssh-client"},
    {"scp", "openssh-client"},{"ssh-keyscan", "openssh-client"},
    {"zip", "zip"},           {"unzip", "unzip"},
    {"skopeo", "skopeo"},     {"twine", "twine"},
    {"ruby", "ruby"},         {"gem", "ruby"},
    {"bundle", "ruby-bundler"},{"docker", "docker.io"},
    {"java", "default-jdk"},  {"mvn", "maven"},
    {"gradle", "gradle"},     {"hugo", "hugo"},
    {"jq", "jq"},             {"curl", "curl"},
    {"tar", "tar"},           {"xz", "xz-utils"},
    {"gpg", "gnupg"},         {"openssl", "openssl"},
    {"dpkg-deb", "dpkg"},     {"rpmbuild", "rpm"},
    {"fakeroot", "fakeroot"}, {"flatpak-builder", "flatpak-builder"},
    {"pkg-config", "pkg-config"}, {"sqlite3", "sqlite3"},
}};

// A hint only a Mac can follow: Homebrew, Xcode's command-line tools, or a
// Mac program.
bool mac_only_hint(std::string_view hint) {
  // Commands are matched by their start, OrbStack anywhere in the text. So "brew install gh" and
  // the Docker hint count as Mac advice, while "npm i -g vercel" does not and can be shown on any
  // host.
  return hint.starts_with("brew ") || hint.starts_with("xcode-select") ||
         hint.find("OrbStack") != std::string_view::npos || hint == "Comes with macOS";
}

constexpr std::string_view kNodeDownload = "https://nodejs.org/en/download";
// The limit bounds how long a tool that hangs can hold up status(); the poll is the pause between
// two looks at the child.
constexpr auto kVersionLimit = std::chrono::seconds(4);
constexpr auto kVersionPoll = std::chrono::milliseconds(20);

// Appends what the non-blocking fd holds now; closes it at end of file.
void drain(child::Fd& fd, std::string& into) {
  char buf[8192];
  while (fd) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN means empty for now, so the descriptor stays open for the next round. End of file
      // or another error closes it, and later calls then return at once.
      if (n == 0 || errno != EAGAIN) fd.reset();
      return;
    }
  }
}

// Blank lines are skipped and the first other line is trimmed: "\n  git version 2 \n" gives "git
// version 2". Output of nothing but white space gives no version.
std::optional<std::string> first_line(std::string_view out) {
  std::string text = text::from_utf8_lossy(out);
  std::string_view rest(text);
  constexpr std::string_view ws = " \t\n\r\f\v";
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    auto b = line.find_first_not_of(ws);
    if (b == std::string_view::npos) continue;
    auto e = line.find_last_not_of(ws);
    return std::string(line.substr(b, e - b + 1));
  }
  return std::nullopt;
}

// Runs `path arg` outside the runner: inherited environment with the merged
// PATH, no input, both outputs collected. The pipes are read while waiting so
// that a talkative tool cannot block on a full pipe.
std::optional<std::string> ask_version(const fs::path& path, std::string_view arg) {
  auto out = child::make_pipe(true);
  auto err = child::make_pipe(true);
  if (!out || !err) return std::nullopt;
  child::EnvMap env = child::inherited_env();
  env["PATH"] = user_path();
  child::Spec spec{.path = path.string(),
                   .args = {std::string(arg)},
                   .env = &env,
                   .out = out->write.get(),
                   .err = err->write.get()};
  auto pid = child::spawn(spec);
  if (!pid) return std::nullopt;
  // The child has its own copies of the write ends. While ours stay open, the reads could not
  // reach end of file.
  out->write.reset();
  err->write.reset();

  std::string out_text, err_text;
  auto deadline = clock::steady_now() + kVersionLimit;
  int status = 0;
  while (true) {
    drain(out->read, out_text);
    drain(err->read, err_text);
    // WNOHANG returns 0 while the tool still runs, which leads to the sleep and another round of
    // reading.
    pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) break;
    // An interrupted wait is tried again; any other failure, or the deadline, gives the tool up.
    if ((r < 0 && errno != EINTR) || clock::steady_now() >= deadline) {
      ::kill(*pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait ends, and it reaps the child so that no zombie is
      // left.
      child::wait_blocking(*pid);
      return std::nullopt;
    }
    clock::sleep_for(kVersionPoll);
  }
  // What it wrote before ending; a background child of the tool may still hold
  // the pipes, so no waiting for their end.
  drain(out->read, out_text);
  drain(err->read, err_text);
  // A tool that fails or dies by a signal has no version, whatever it printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // Some programs print their version on standard error, which is used when standard output is
  // completely empty.
  return first_line(out_text.empty() ? err_text : out_text);
}

}  // namespace

std::span<const KnownTool> known_tools() { return kTools; }

// The pointer leads into the constant table, so it stays valid for the whole run; an unknown name
// gives null.
const KnownTool* known_tool(std::string_view name) {
  for (const auto& t : kTools)
    if (t.name == name) return &t;
  return nullptr;
}

// stat follows links, so a link to a program counts, while a folder with its execute bits set does
// not. One execute bit of the three is enough; whether this user holds it is not checked.
bool is_executable(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// A name with a slash is a path already: the list is ignored and existence alone decides, with no
// test of the execute bits. Otherwise the first folder that has the program wins, so "/a:bin:/b"
// looks in /a and then in /b.
std::optional<fs::path> find_on(std::string_view name, std::string_view path_list) {
  if (name.find('/') != std::string_view::npos) {
    struct stat st;
    if (::stat(std::string(name).c_str(), &st) == 0) return fs::path(name);
    return std::nullopt;
  }
  while (true) {
    auto colon = path_list.find(':');
    // With no colon left, substr takes the whole remainder, so the last entry is searched too
    // before the loop ends.
    std::string_view entry = path_list.substr(0, colon);
    // Only absolute folders: an empty or relative entry would search the working folder.
    if (entry.starts_with('/')) {
      fs::path candidate = fs::path(entry) / name;
      if (is_executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find(std::string_view name) {
  // A path needs no list, so user_path() and the login shell it may start are left out.
  if (name.find('/') != std::string_view::npos) return find_on(name, {});
  return find_on(name, user_path());
}

// Just a relative path with a slash is taken from workdir: "./gradlew" in /w becomes /w/./gradlew.
// A bare name is looked up on the PATH, and an absolute path is used as it stands.
std::optional<fs::path> find_in(std::string_view name, const fs::path& workdir) {
  if (name.empty() || name.front() == '/' || name.find('/') == std::string_view::npos) return find(name);
  std::error_code ec;
  fs::path joined = fs::absolute(workdir / fs::path(name), ec);
  if (ec) return std::nullopt;
  return find_on(joined.native(), {});
}

// A path without a version means the program was found but gave no usable answer in time. A name
// outside the table is still looked for and asked with "--version", but gets no hint and no use.
ToolStatus status(std::string_view name) {
  const KnownTool* row = known_tool(name);
  ToolStatus st;
  st.name = std::string(name);
  st.path = find(name);
  if (st.path) st.version = ask_version(*st.path, row ? row->version_arg : "--version");
  if (row) {
    st.install_hint = install_hint(name);
    st.used_for = std::string(row->used_for);
  }
  return st;
}

bool stood_in(std::string_view name) {
#if defined(__APPLE__)
  (void)name;
  return false;
#else
  return name == "ditto";
#endif
}

std::vector<ToolStatus> all_statuses() {
  struct Slot {
    std::optional<ToolStatus> status;
    std::thread thread;
  };
  // The vector has its full size before the first thread starts and does not grow later, so the
  // references the threads hold stay good. Each thread writes its own slot, which is why no lock
  // is needed.
  std::vector<Slot> slots(kTools.size());
  // The PATH is learnt first: callers that come while the login shell is
  // asked get the PATH without it, and 19 rows would then name programs the
  // jobs do not run.
  (void)user_path();
  for (size_t i = 0; i < kTools.size(); ++i) {
    try {
      slots[i].thread = std::thread([&slot = slots[i], name = kTools[i].name] {
        catch_all([&] { slot.status = status(name); });
      });
    } catch (...) {
      // No thread for this row: the row is left out, as for a check that failed.
    }
  }
  std::vector<ToolStatus> out;
  out.reserve(slots.size());
  for (auto& s : slots) {
    // A slot is read after its thread has been joined, so the write to it is complete. Going
    // through the slots in turn keeps the table's order, whichever tool answers first.
    if (s.thread.joinable()) s.thread.join();
    if (s.status) out.push_back(std::move(*s.status));
  }
  return out;
}

// A name such as "rustup-target:wasm32-wasip1" stands for a Rust target and gives "rustup target
// add wasm32-wasip1". Other names outside the table give an empty hint.
std::string install_hint(std::string_view name) {
  constexpr std::string_view target = "rustup-target:";
  if (name.starts_with(target)) return "rustup target add " + std::string(name.substr(target.size()));
  const KnownTool* row = known_tool(name);
  std::string hint = row ? hint_on(name, row->install_hint) : std::string();
  bool npm = find("npm").has_value();
  bool brew = find("brew").has_value();
  return npm_first(hint, npm, brew);
}

// An npm command is no use without npm, so Node is put in front of it. With brew but no npm, "npm
// i -g vercel" becomes "Install Node first: brew install node, then npm i -g vercel"; without brew
// the download page is named.
std::string npm_first(std::string_view hint, bool npm_found, bool brew_found) {
  if (!npm_found && hint.starts_with("npm i -g ")) {
    if (brew_found) return "Install Node first: brew install node, then " + std::string(hint);
    return "Install Node first from " + std::string(kNodeDownload) + ", then " + std::string(hint);
  }
  return std::string(hint);
}

std::optional<std::string_view> debian_package(std::string_view tool) {
  for (const auto& [program, package] : kDebian)
    if (program == tool) return package;
  return std::nullopt;
}

// The first rule that fits decides. On Linux without root, "brew install gh" becomes "sudo apt-get
// install gh"; goreleaser has no row in the Debian table and gets the general sentence.
std::string hint_on(std::string_view tool, std::string_view mac_hint, model::Host host, bool root) {
  if (host == model::Host::mac) return std::string(mac_hint);
  // No install brings a program of macOS itself ("Install Xcode from the App Store" is a Mac's advice).
  if (model::macos_only_program(tool)) return model::needs_host_note(model::Host::mac);
  // A hint that works elsewhere comes before the Debian table: cargo keeps its rustup command on
  // Linux although a package is listed for it.
  if (!mac_hint.empty() && !mac_only_hint(mac_hint)) return std::string(mac_hint);
  if (host == model::Host::linux)
    if (auto package = debian_package(tool)) return fmt::format("{}apt-get install {}", root ? "" : "sudo ", *package);
  return fmt::format("Install {} with your system's package manager.", tool);
}

}  // namespace pl::tools
