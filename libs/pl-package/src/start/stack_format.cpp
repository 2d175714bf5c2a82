/*
 * Runs one packaging format's commands in a project and collects the packages they leave behind.
 * Nothing tells the code what the tools wrote, so it notes a time before the first command and
 * afterwards walks the folders for regular files with a fitting extension changed since then. The
 * output folder is walked first and its files are reported where they lie; matches elsewhere in
 * the project are then copied into it. For ipa, the commands are first given an export options
 * file where the project lacks the one they name.
 */
#include "pl/package/start/stack_format.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/package/artifact.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/temp_folder.hpp"
#include "pl/package/zip.hpp"
#include "pl/store/durable.hpp"

namespace pl::package::start {

namespace {

constexpr std::string_view kPlistPrefix = "--export-options-plist=";
constexpr std::string_view kPlistName = "ExportOptions.plist";

// Holds a reference to the caller's extensions, so it must not outlive them. Matches pile up in
// `found` in the order readdir gives, which is arbitrary; new_outputs sorts them.
struct Walk {
  const std::vector<std::string>& extensions;
  struct timespec since;
  std::set<std::pair<dev_t, ino_t>> skip;
  std::vector<fs::path> found;

  bool wanted_name(std::string_view name) const {
    const size_t dot = name.rfind('.');
    // A name's leading dot begins no extension (".apk" has none).
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    return std::ranges::any_of(extensions, [&](const std::string& e) { return e == ext; });
  }
  // Nanoseconds count just when the seconds are equal, and an equal time is new enough: with since
  // at 100 s 500 ns, a file at 100 s 500 ns passes and one at 100 s 499 ns does not.
  bool new_enough(const struct stat& st) const {
    if (st.st_mtim.tv_sec != since.tv_sec) return st.st_mtim.tv_sec > since.tv_sec;
    return st.st_mtim.tv_nsec >= since.tv_nsec;
  }

  // `fd` is an open folder (closed here), `prefix` its path with a separator.
  void walk(int fd, const std::string& prefix, int depth) {
    // From here the stream owns `fd` and closedir closes it; a failed fdopendir leaves it to be
    // closed by hand.
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_DIR || type == DT_UNKNOWN) {
        if (name == "node_modules" || name == ".git") continue;
      }
      // Some file systems give no type, so those entries need a stat; a typed file gets one just
      // for its time, and not at all if its name is wrong.
      if (type == DT_UNKNOWN || (type == DT_REG && wanted_name(name))) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
          if (wanted_name(name) && new_enough(st)) found.emplace_back(prefix + std::string(name));
          continue;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        type = DT_DIR;
      }
      // Depth starts at 1 for the starting folder: at kOutputDepth a folder's files are still
      // matched but its subfolders are not entered.
      if (type != DT_DIR || depth >= kOutputDepth) continue;
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      // Device and inode are compared, so a skipped folder is known under another path too.
      if (!skip.empty()) {
        struct stat st {};
        if (::fstat(sub, &st) != 0 || skip.contains({st.st_dev, st.st_ino})) {
          ::close(sub);
          continue;
        }
      }
      walk(sub, prefix + std::string(name) + "/", depth + 1);
    }
    ::closedir(d);
  }
};

struct timespec to_timespec(clock::SystemTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Division truncates towards zero, so a time before 1970 can leave a negative remainder: -1.5 s
  // gives -1 s and -500000000 ns, turned here into -2 s and 500000000 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1'000'000'000;
    ts.tv_sec -= 1;
  }
  return ts;
}

// The result points into `table`, which must outlive it.
const formats::PackageFormat* find_format(const std::vector<formats::PackageFormat>& table, std::string_view id) {
  for (const auto& f : table)
    if (f.id == id) return &f;
  return nullptr;
}

// Copies the files the tools wrote elsewhere in the project into the output
// folder under their own names, unless that name is taken already.
Result<std::vector<model::Artifact>> gather_from_project(const Prepared& p, const std::vector<std::string>& exts,
                                                         clock::SystemTime since, std::vector<fs::path>& in_out_dir) {
  std::vector<model::Artifact> made;
  const fs::path& root = p.product.root;
  const std::vector<fs::path> elsewhere =
      new_outputs(root, exts, since, {p.out_dir, root / "dist/portlark", root / ".portlark"});
  std::set<fs::path> taken;
  for (const auto& f : in_out_dir) taken.insert(f.filename());
  for (const auto& file : elsewhere) {
    const fs::path name = file.filename();
    // `elsewhere` is sorted, so of a/x.apk and b/x.apk the first is copied and the second dropped.
    if (!taken.insert(name).second) continue;
    const fs::path target = p.out_dir / name;
    PL_TRY(zip::copy_zip(file, target));
    made.push_back(PL_TRY(artifact(target, p.request.format, platform_for(p.request.format))));
  }
  return made;
}

}  // namespace

std::optional<std::string> team_of(std::string_view identity) {
  const std::string_view t = text::trim_unicode_end(identity);
  if (!t.ends_with(')')) return std::nullopt;
  const size_t open = t.rfind('(', t.size() - 1);
  if (open == std::string_view::npos) return std::nullopt;
  // For "Dev (AB12)" the size is 10 and `open` is 4, so 4 characters from position 5 are taken:
  // "AB12".
  return std::string(t.substr(open + 1, t.size() - open - 2));
}

std::vector<std::string> extensions_for(std::string_view id) {
  if (id == "exe" || id == "msi" || id == "deb" || id == "rpm" || id == "ipa" || id == "apk" || id == "aab")
    return {std::string(id)};
  if (id == "xpi") return {"zip", "xpi"};
  if (id == "msix") return {"msix", "appx"};
  if (id == "appimage") return {"AppImage"};
  // With no extensions new_outputs finds nothing.
  return {};
}

std::vector<fs::path> new_outputs(const fs::path& dir, const std::vector<std::string>& extensions,
                                  clock::SystemTime since, const std::vector<fs::path>& skip) {
  Walk w{extensions, to_timespec(since), {}, {}};
  if (extensions.empty()) return {};
  for (const auto& s : skip) {
    struct stat st {};
    if (::stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) w.skip.insert({st.st_dev, st.st_ino});
  }
  // The starting folder may itself be a link.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string prefix = dir.native();
  if (!prefix.ends_with('/')) prefix += '/';
  w.walk(fd, prefix, 1);
  std::ranges::sort(w.found);
  return std::move(w.found);
}

Result<std::vector<model::CommandSpec>> ipa_commands(const fs::path& root, const formats::PackageFormat& format,
                                                     const std::optional<std::string>& team, const fs::path& temp) {
  std::vector<model::CommandSpec> commands;
  if (format.command) commands.push_back(*format.command);
  commands.insert(commands.end(), format.follow_up.begin(), format.follow_up.end());
  const fs::path fallback = temp / kPlistName;
  bool written = false;
  for (auto& c : commands) {
    const fs::path folder = root / c.cwd;
    for (auto& a : c.args) {
      std::string_view prefix;
      std::string_view named;
      if (std::string_view(a).starts_with(kPlistPrefix)) {
        prefix = kPlistPrefix;
        named = std::string_view(a).substr(kPlistPrefix.size());
      } else if (std::string_view(a).ends_with(kPlistName)) {
        named = a;
      } else {
        continue;
      }
      // A relative name is looked up from the command's folder, an absolute one as it stands.
      if (fsx::is_file(folder / fs::path(named))) continue;
      if (!written) {
        PL_TRY(store::write_atomic(fallback, formats::export_options_plist("app-store-connect", team)));
        written = true;
      }
      // `prefix` views a constant or nothing and survives this assignment; `named` views the old
      // text of `a` and must not be used after it.
      a = std::string(prefix) + exec::arg(fallback);
    }
  }
  return commands;
}

Result<std::vector<model::Artifact>> run_stack_format(const Prepared& p, const jobs::JobCtx& job) {
  const std::string& id = p.request.format;
  const auto table = formats::formats_for(p.product);
  const formats::PackageFormat* format = find_format(table, id);
  if (!format) return std::unexpected(msg(fmt::format("{} is not available", id)));
  // Kept to the end of the function, since the commands may read the generated plist from it.
  const TempFolder temp = PL_TRY(TempFolder::make(kTempPackage));
  std::vector<model::CommandSpec> commands;
  if (id == "ipa") {
    const auto team = p.request.sign_identity ? team_of(*p.request.sign_identity) : std::nullopt;
    commands = PL_TRY(ipa_commands(p.product.root, *format, team, temp.path()));
  } else {
    if (format->command) commands.push_back(*format->command);
    commands.insert(commands.end(), format->follow_up.begin(), format->follow_up.end());
  }
  // File systems can store times more coarsely than the clock, so a fresh file may seem older than
  // the start; two seconds of slack allow for that.
  const clock::SystemTime since = clock::now() - std::chrono::seconds(2);
  for (const auto& c : commands) PL_TRY(exec::step(c, p.product.root, job));

  const std::vector<std::string> exts = extensions_for(id);
  // Listed before gather_from_project copies into this folder, or the copies could be reported
  // twice.
  std::vector<fs::path> found = new_outputs(p.out_dir, exts, since);
  std::vector<model::Artifact> made;
  for (const auto& f : found) made.push_back(PL_TRY(artifact(f, id, platform_for(id))));
  auto copied = PL_TRY(gather_from_project(p, exts, since, found));
  made.insert(made.end(), std::make_move_iterator(copied.begin()), std::make_move_iterator(copied.end()));
  return made;
}

}  // namespace pl::package::start
