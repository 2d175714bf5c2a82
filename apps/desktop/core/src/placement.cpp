#include "pl/desktop/placement.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"

extern char** environ;

namespace pl::desktop::updater {

namespace {

namespace artifact = detect::artifact;

fs::path info_plist(const fs::path& bundle) { return bundle / "Contents" / "Info.plist"; }

// The folder's path as a prefix: its text with exactly one "/" at the end.
std::string as_prefix(const fs::path& folder) {
  std::string s = folder.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s != "/") s += '/';
  return s;
}

bool under(const fs::path& path, const fs::path& folder) { return path.string().starts_with(as_prefix(folder)); }

// The child's pid; stdin and stderr from and to the null device, stdout into
// `out` when given (else the null device). None when it cannot be started.
std::optional<pid_t> spawn(const fs::path& program, const std::vector<std::string>& args, int out) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) ::posix_spawn_file_actions_adddup2(&actions, out, 1);
  else ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

// The exit status 0 of a child, waited for without a limit.
bool exited_well(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string upper_uuid() {
  const std::string hex = text::to_ascii_upper(ids::uuid_v4_hex32());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

fs::path last_component(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty()) name = path.parent_path().filename();  // "X.app/"
  return name;
}

Status renamed(const fs::path& from, const fs::path& to, unsigned flags) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return ok();
  return std::unexpected(last_os_error());
}

// Puts `fresh` where `target` stands and removes the older copy. One atomic
// swap where the file system has it; elsewhere the old copy steps aside
// first and comes back when the fresh one cannot go in.
Status swap_in(const fs::path& fresh, const fs::path& target, const std::string& name) {
  std::error_code ec;
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(fresh, ec);  // now the older copy
    return ok();
  }
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error());
  const fs::path aside = target.parent_path() / moving_name(name);
  PL_TRY(renamed(target, aside, RENAME_NOREPLACE));
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    Error e = last_os_error();
    (void)::rename(aside.c_str(), target.c_str());
    return std::unexpected(std::move(e));
  }
  fs::remove_all(aside, ec);
  return ok();
}

// Moves `fresh` to the empty place `target`; something that appeared there
// meanwhile is not overwritten where the file system can tell.
Status move_in(const fs::path& fresh, const fs::path& target) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return ok();
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error());
  if (::rename(fresh.c_str(), target.c_str()) == 0) return ok();
  return std::unexpected(last_os_error());
}

// Steps after the temporary copy exists; any failure leaves the copy for the
// caller to remove.
Result<Placed> finish(const fs::path& source, const fs::path& temp, const fs::path& target, bool existed,
                      const std::string& name, const std::string& id, const std::string& version,
                      const PlaceChecks& checks) {
  std::error_code ec;
  fs::copy(resolved(source), temp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  if (info(temp, "CFBundleIdentifier") != id || info(temp, "CFBundleVersion").value_or("") != version)
    return std::unexpected(msg(std::string(kNotTheApp)));
  if (signature_valid(checks.codesign, source)) {
    if (!signature_valid(checks.codesign, temp)) return std::unexpected(msg(std::string(kDamaged)));
    clear_quarantine(temp);
  }
  if (existed) PL_TRY(swap_in(temp, target, name));
  else PL_TRY(move_in(temp, target));
  return Placed{Placed::How::copied, target};
}

}  // namespace

std::optional<std::string> info(const fs::path& bundle, std::string_view key) {
  auto dict = artifact::plist_file(info_plist(bundle));
  if (!dict) return std::nullopt;
  auto value = dict->string(key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool succeeds(const fs::path& program, const std::vector<std::string>& args) {
  auto pid = spawn(program, args, -1);
  return pid && exited_well(*pid);
}

bool signature_valid(const fs::path& codesign, const fs::path& bundle) {
  return succeeds(codesign, {"--verify", "--deep", "--strict", bundle.string()});
}

std::strong_ordering numeric_order(std::string_view a, std::string_view b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i;
      size_t ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      std::string_view x = a.substr(i, ei - i);
      std::string_view y = b.substr(j, ej - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
      i = ei;
      j = ej;
      continue;
    }
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (x != y) return x <=> y;
    ++i;
    ++j;
  }
  return (a.size() - i) <=> (b.size() - j);
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto r = fs::weakly_canonical(path, ec);
  return ec ? path : r;
}

bool is_installed(const fs::path& bundle, const fs::path& home) {
  const fs::path p = resolved(bundle);
  return under(p, "/Applications") || under(p, resolved(home) / "Applications");
}

std::vector<std::string> mount_points_from_hdiutil_info(std::string_view bytes) {
  std::vector<std::string> out;
  auto root = artifact::plist_bytes_dict(bytes);
  if (!root) return out;
  const json::Value* images = root->find("images");
  if (!images || !images->as_array()) return out;
  for (const auto& image : *images->as_array())
    if (!image.as_object()) return {};
  for (const auto& image : *images->as_array()) {
    const json::Value* entities = image.as_object()->find("system-entities");
    if (!entities || !entities->as_array()) continue;
    bool dicts = true;
    for (const auto& e : *entities->as_array()) dicts = dicts && e.as_object() != nullptr;
    if (!dicts) continue;
    for (const auto& e : *entities->as_array()) {
      const json::Value* mount = e.as_object()->find("mount-point");
      if (mount && mount->as_string()) out.emplace_back(*mount->as_string());
    }
  }
  return out;
}

std::vector<std::string> disk_image_mounts(const fs::path& hdiutil) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  auto pid = spawn(hdiutil, {"info", "-plist"}, fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return {};
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) bytes.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(fds[0]);
  (void)exited_well(*pid);  // its status does not matter, only what it printed
  return mount_points_from_hdiutil_info(bytes);
}

std::optional<std::string> mount_containing(const fs::path& path, const std::vector<std::string>& mounts) {
  const std::string p = resolved(path).string();
  for (const auto& m : mounts)
    if (p.starts_with(as_prefix(resolved(m)))) return m;
  return std::nullopt;
}

bool is_download_place(const fs::path& bundle, const std::vector<std::string>& mounts, const fs::path& home) {
  const fs::path p = resolved(bundle);
  if (mount_containing(p, mounts)) return true;
  if (p.string().find("/AppTranslocation/") != std::string::npos) return true;
  return under(p, resolved(home) / "Downloads");
}

std::vector<fs::path> application_folders(const fs::path& home) { return {"/Applications", home / "Applications"}; }

std::optional<fs::path> installed_cover(const fs::path& bundle, const std::vector<std::string>& names,
                                        const std::vector<fs::path>& folders, const fs::path& codesign) {
  auto id = info(bundle, "CFBundleIdentifier");
  if (!id) return std::nullopt;
  auto version = info(bundle, "CFBundleVersion");
  if (!version || version->empty()) return std::nullopt;
  std::optional<bool> running_signed;  // asked once, when a candidate first needs it
  for (const auto& folder : folders)
    for (const auto& name : names) {
      const fs::path candidate = folder / name;
      auto dict = artifact::plist_file(info_plist(candidate));
      if (!dict || dict->string("CFBundleIdentifier") != std::optional<std::string_view>(*id)) continue;
      if (numeric_order(info(candidate, "CFBundleVersion").value_or(""), *version) < 0) continue;
      if (!running_signed) running_signed = signature_valid(codesign, bundle);
      if (!*running_signed || signature_valid(codesign, candidate)) return candidate;
    }
  return std::nullopt;
}

void clear_quarantine(const fs::path& bundle) {
  constexpr const char* kAttribute = "com.apple.quarantine";
  auto clear = [&](const fs::path& p) {
#ifdef __APPLE__
    (void)::removexattr(p.c_str(), kAttribute, XATTR_NOFOLLOW);
#else
    (void)::lremovexattr(p.c_str(), kAttribute);
#endif
  };
  clear(bundle);
  std::error_code ec;
  fs::recursive_directory_iterator it(bundle, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    clear(it->path());  // the bundle's path and the item's relative path
}

std::string moving_name(std::string_view name) { return "." + std::string(name) + "." + upper_uuid() + ".moving"; }

Result<Placed> place(const fs::path& source, const fs::path& folder, const PlaceChecks& checks) {
  const std::string name = last_component(source).string();
  const fs::path target = folder / name;
  std::error_code ec;
  const std::string leftover = "." + name + ".";
  for (const auto& entry : fsx::entry_names(folder).value_or(std::vector<std::string>{}))
    if (entry.starts_with(leftover) && entry.ends_with(".moving")) fs::remove_all(folder / entry, ec);

  auto id = info(source, "CFBundleIdentifier");
  if (!id) return std::unexpected(msg(std::string(kNoBundleId)));
  const std::string version = info(source, "CFBundleVersion").value_or("");

  const bool existed = fs::exists(fs::symlink_status(target, ec));
  if (existed) {
    if (info(target, "CFBundleIdentifier") != id) return std::unexpected(msg(std::string(kAnotherApp)));
    if (checks.is_running && checks.is_running(target)) return Placed{Placed::How::kept, target};
    if (numeric_order(info(target, "CFBundleVersion").value_or(""), version) >= 0)
      return Placed{Placed::How::kept, target};
  }

  const fs::path temp = folder / moving_name(name);
  auto placed = finish(source, temp, target, existed, name, *id, version, checks);
  if (!placed) fs::remove_all(temp, ec);
  return placed;
}

}  // namespace pl::desktop::updater
