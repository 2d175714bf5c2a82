#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "tovik/detect.hpp"

namespace tovik::detect {

namespace {

std::vector<fs::path> split_folders(std::string_view list) {
  std::vector<fs::path> out;
  for (;;) {
    const size_t colon = list.find(':');
    // An empty entry would name the working folder; it names nothing here.
    if (colon != 0 && !list.empty()) out.emplace_back(std::string(list.substr(0, colon)));
    if (colon == std::string_view::npos) return out;
    list.remove_prefix(colon + 1);
  }
}

// Output lines without their line ends (a trailing carriage return dropped).
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

}  // namespace

Vars process_vars() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

struct Env::Cells {
  std::once_flag shell_once;
  Shell shell;
  std::once_flag images_once;
  std::vector<fs::path> images;
};

pl::Result<Env> Env::from_process() { return from_vars(process_vars(), own_executable()); }

pl::Result<Env> Env::from_vars(Vars vars, std::optional<fs::path> own_path) {
  auto home = vars("HOME");
  if (!home) return std::unexpected(pl::msg("HOME is not set"));
  Env env;
  env.home = *home;
  if (auto apps = vars("TOVIK_APPS")) {
    env.apps = split_folders(*apps);
    if (auto m = vars("TOVIK_MDFIND")) env.mdfind = fs::path(*m);
    if (auto h = vars("TOVIK_HDIUTIL")) env.hdiutil = fs::path(*h);
    if (auto self = vars("TOVIK_SELF")) own_path = fs::path(*self);
  } else {
    env.apps = {"/Applications", env.home / "Applications"};
    env.mdfind = "/usr/bin/mdfind";
    env.hdiutil = "/usr/bin/hdiutil";
  }
  env.vars_ = std::move(vars);
  env.self_ = std::move(own_path);
  env.cells_ = std::make_shared<Cells>();
  return env;
}

const Shell& Env::shell() const {
  std::call_once(cells_->shell_once, [this] { cells_->shell = ask_shell(home, vars_); });
  return cells_->shell;
}

const std::vector<fs::path>& Env::images() const {
  std::call_once(cells_->images_once, [this] {
    if (!hdiutil) return;
    auto ran = run(Command{*hdiutil, {"info"}, {}}, kToolLimit);
    if (!ran) return;
    for (std::string_view line : lines(ran->output)) {
      if (!line.starts_with("/dev/")) continue;
      const size_t first = line.find('\t');
      const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
      if (second == std::string_view::npos) continue;
      const std::string_view mount = line.substr(second + 1);
      if (mount.starts_with('/')) cells_->images.emplace_back(std::string(mount));
    }
  });
  return cells_->images;
}

std::optional<std::string> Env::var(const std::string& name) const {
  if (auto v = vars_(name); v && !v->empty()) return v;
  // Only these two can come from the login shell; no other name starts it.
  if (name != "CLAUDE_CONFIG_DIR" && name != "CODEX_HOME") return std::nullopt;
  const auto& from_shell = shell().vars;
  if (auto it = from_shell.find(name); it != from_shell.end()) return it->second;
  return std::nullopt;
}

std::optional<fs::path> Env::find(const std::string& program) const {
  for (const auto& folder : shell().path) {
    fs::path candidate = folder / program;
    if (executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> Env::config(const table::Agent& agent) const {
  if (agent.homeEnv) {
    if (auto dir = var(*agent.homeEnv)) {
      if (agent.configs.empty()) return std::nullopt;
      return fs::path(*dir) / fs::path(agent.configs.front()).filename();
    }
  }
  for (const auto& c : agent.configs)
    if (pl::fsx::is_file(home / c)) return home / c;
  if (agent.configs.empty()) return std::nullopt;
  return home / agent.configs.front();
}

std::optional<fs::path> Env::app(std::span<const std::string> names, std::span<const std::string> ids) const {
  for (const auto& folder : apps) {
    for (const auto& name : names) {
      fs::path candidate = folder / name;
      if (!pl::fsx::is_dir(candidate)) continue;
      if (ids.empty()) return candidate;
      const fs::path plist = candidate / "Contents/Info.plist";
      if (!pl::fsx::is_file(plist)) return candidate;
      auto ran = run(Command{"/usr/bin/plutil", {"-extract", "CFBundleIdentifier", "raw", "-o", "-", plist.string()}, {}},
                     kToolLimit);
      // An identifier that cannot be read does not count against the bundle.
      if (!ran || !ran->success) return candidate;
      const std::string_view id = pl::text::trim_unicode(ran->output);
      for (const auto& wanted : ids)
        if (wanted == id) return candidate;
    }
  }
  for (const auto& id : ids)
    for (const auto& hit : spotlight(id))
      if (!vanishing(hit)) return hit;
  return std::nullopt;
}

std::vector<fs::path> Env::spotlight(const std::string& id) const {
  std::vector<fs::path> out;
  if (!mdfind) return out;
  auto ran = run(Command{*mdfind, {"kMDItemCFBundleIdentifier == '" + id + "'"}, {}}, kToolLimit);
  if (!ran) return out;
  for (std::string_view line : lines(ran->output)) {
    fs::path p{std::string(line)};
    if (!line.empty() && pl::fsx::is_dir(p)) out.push_back(std::move(p));
  }
  return out;
}

bool Env::vanishing(const fs::path& path) const {
  for (const auto& part : path) {
    const auto& n = part.native();
    if (n == "AppTranslocation" || n == ".Trash" || n == ".Trashes") return true;
  }
  for (const auto& mount : images())
    if (pl::fsx::inside(path, mount)) return true;
  return false;
}

bool Env::only_vanishing(std::span<const std::string> names, std::span<const std::string> ids) const {
  if (app(names, ids)) return false;
  for (const auto& id : ids)
    if (!spotlight(id).empty()) return true;
  return false;
}

bool Env::installed(const table::Agent& agent) const {
  for (const auto& bin : agent.bins)
    if (find(bin)) return true;
  return !agent.apps.empty() && app(agent.apps, agent.bundleIds).has_value();
}

std::optional<std::string> Env::wrong_place() const {
  if (!self_ || !vanishing(*self_)) return std::nullopt;
  std::optional<fs::path> bundle;
  for (fs::path p = *self_; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app") bundle = p;
    if (p == p.parent_path()) break;
  }
  if (!bundle) return "the app";
  return pl::text::from_utf8_lossy(bundle->stem().native());
}

std::vector<std::pair<std::string, std::string>> Env::child_env() const {
  std::string joined;
  bool joinable = true;
  for (const auto& folder : shell().path) {
    if (folder.native().find(':') != std::string::npos) joinable = false;
    if (!joined.empty()) joined += ':';
    joined += folder.native();
  }
  std::vector<std::pair<std::string, std::string>> out{{"PATH", joinable ? joined : std::string()}};
  for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME"})
    if (auto v = var(name)) out.emplace_back(name, *v);
  return out;
}

}  // namespace tovik::detect
