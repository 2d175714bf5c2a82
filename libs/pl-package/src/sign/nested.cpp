// The walk of sign::nested_code: one directory read per folder with the entry
// types it gives, each regular file opened relative to its open folder for at
// most four bytes, and the bundle each folder lies in carried down the walk,
// so no file looks up its ancestors on the disk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <memory>

#include "pl/base/fsx.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/package/sign/codesign.hpp"

namespace pl::package::sign {

namespace {

enum class Type { folder, code };

// What the walk keeps of a folder's entry: folders, and regular files that
// begin with a Mach-O marker. Everything else is left out at once.
struct Entry {
  std::string name;
  Type type;
};

// Whether the entry `name` of the open folder is a regular file that begins
// with a Mach-O or universal-binary marker. Opened without following a link
// and without waiting (a pipe swapped in after the listing), and read only
// once fstat has shown a plain file; at most four bytes are read.
bool is_mach_o_at(int dir, const char* name) {
  fsx::File f(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!f) return false;
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4) return false;
  char head[4];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::pread(f.fd(), head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  const std::string_view bytes(head, sizeof head);
  return std::ranges::find(kMachOMarkers, bytes) != std::end(kMachOMarkers);
}

// The folder's folders and code files in the order the file system lists
// them; none when it cannot be read. Types come from the listing, a stat
// (never following a link) only where it gives none. Only the root may be a
// link to a folder.
std::optional<std::vector<Entry>> entries(const fs::path& dir, bool is_root) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), ::closedir);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<Entry> out;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char t = e->d_type;
    if (t == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (t == DT_DIR)
      out.push_back({std::string(name), Type::folder});
    else if (t == DT_REG && is_mach_o_at(fd, e->d_name))
      out.push_back({std::string(name), Type::code});
  }
  return out;
}

bool is_bundle_ext(const fs::path& name) {
  const fs::path dotted = name.extension();
  const std::string_view e = dotted.native();
  if (!e.starts_with('.')) return false;
  return std::ranges::find(kBundleExtensions, e.substr(1)) != std::end(kBundleExtensions);
}

struct Walk {
  // CFBundleExecutable of each bundle looked at, none when its Contents/Info.plist gives none.
  std::map<fs::path, std::optional<std::string>> executables;

  const std::optional<std::string>& executable(const fs::path& bundle) {
    auto it = executables.find(bundle);
    if (it != executables.end()) return it->second;
    std::optional<std::string> name;
    if (auto dict = detect::artifact::plist_file(bundle / "Contents" / "Info.plist"))
      if (auto v = dict->string("CFBundleExecutable")) name = std::string(*v);
    return executables.emplace(bundle, std::move(name)).first->second;
  }

  // Whether the file is its bundle's main executable, signed with the bundle.
  bool is_main(const fs::path& file, const std::optional<fs::path>& bundle) {
    if (!bundle) return false;
    const fs::path parent = file.parent_path();
    const std::string name = file.filename().native();
    const std::string stem = bundle->stem().native();
    if (bundle->extension() == ".framework")
      return name == stem && (parent.parent_path().filename() == "Versions" || parent == *bundle);
    if (parent.filename() != "MacOS" || parent.parent_path() != *bundle / "Contents") return false;
    const auto& named = executable(*bundle);
    return name == (named ? *named : stem);
  }
};

struct Frame {
  fs::path dir;
  std::optional<fs::path> bundle;  // the nearest folder with a bundle extension, this one included
  std::vector<Entry> entries;
  size_t next = 0;
};

}  // namespace

std::vector<fs::path> nested_code(const fs::path& bundle) {
  fs::path root = bundle;
  while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  Walk walk;

  struct Found {
    fs::path path;
    size_t depth;
  };
  std::vector<Found> found;
  std::vector<Frame> stack;
  if (auto listed = entries(root, true))
    stack.push_back({root, is_bundle_ext(root.filename()) ? std::optional(root) : std::nullopt, std::move(*listed)});
  // Depth first, each folder's entries in listing order, a folder's contents
  // right after the folder itself.
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& e = top.entries[top.next++];
    fs::path path = top.dir / e.name;
    const size_t depth = stack.size();
    if (e.type == Type::folder) {
      const bool is_bundle = is_bundle_ext(e.name);
      if (is_bundle) found.push_back({path, depth});
      std::optional<fs::path> inside = is_bundle ? std::optional(path) : top.bundle;
      if (auto listed = entries(path, false))
        stack.push_back({std::move(path), std::move(inside), std::move(*listed)});  // `top` is no longer valid
    } else if (!walk.is_main(path, top.bundle)) {
      found.push_back({std::move(path), depth});
    }
  }
  std::ranges::stable_sort(found, std::greater<>(), &Found::depth);
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.path));
  return out;
}

}  // namespace pl::package::sign
