#include "pl/package/project_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "pl/base/text.hpp"

namespace pl::package {

namespace {

bool pruned(std::string_view name) { return std::ranges::find(kPrunedFolders, name) != std::end(kPrunedFolders); }

// Lists one folder (already open as `fd`, which it takes over) and the
// folders below it, handing each regular file to on_file(folder, name).
// Types come from the listing, with a stat that does not follow links only
// where the listing gives none; folders below are opened without following
// a link swapped in since they were listed.
template <class OnFile>
void walk(int fd, const fs::path& folder, size_t depth, size_t max_depth, OnFile& on_file) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const size_t entry_depth = depth + 1;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG) {
      on_file(folder, name);
    } else if (type == DT_DIR && entry_depth < max_depth && !pruned(name)) {
      const int child = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk(child, folder / name, entry_depth, max_depth, on_file);
    }
  }
  ::closedir(dir);
}

template <class OnFile>
std::vector<fs::path> walk_root(const fs::path& root, size_t max_depth, OnFile on_file) {
  std::vector<fs::path> out;
  if (max_depth == 0) return out;
  // The root itself may be a link.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  auto keep = [&](const fs::path& folder, std::string_view name) {
    if (on_file(folder, name)) out.push_back(folder / name);
  };
  walk(fd, root, 0, max_depth, keep);
  // fs::path compares component by component: "a/z" before "a-b/c".
  std::ranges::sort(out);
  return out;
}

}  // namespace

std::vector<fs::path> project_files(const fs::path& root, const std::vector<std::string_view>& names,
                                    size_t max_depth) {
  return walk_root(root, max_depth, [&](const fs::path&, std::string_view name) {
    return std::ranges::find(names, name) != names.end() && text::is_utf8(name);
  });
}

std::vector<fs::path> project_files_where(const fs::path& root, size_t max_depth, const FileTest& test) {
  return walk_root(root, max_depth, [&](const fs::path& folder, std::string_view name) {
    return test(folder / name, name);
  });
}

}  // namespace pl::package
