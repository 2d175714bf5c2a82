/*
 * Has a build write to a hidden name beside its target and takes the target's name only when it is
 * done. The caller writes to the path from prepare, then calls finish to rename it, or discard to
 * drop it. Sharing one folder keeps the rename within a file system, where it replaces an older
 * target in one step.
 */
#include "pl/package/build_into.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "pl/base/ids.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/base/text.hpp"

namespace pl::package::partial {

namespace {

std::string shown(const fs::path& p) { return text::from_utf8_lossy(p.native()); }

}  // namespace

Result<fs::path> prepare(const fs::path& target) {
  const fs::path folder = target.parent_path();
  if (folder.empty()) return std::unexpected(msg(fmt::format("no folder for {}", shown(target))));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  if (fs::is_directory(target, ec)) return std::unexpected(msg(fmt::format("{} is a folder, not a file name", shown(target))));
  std::string stem = shown(target.stem());
  if (stem.empty() || stem == "." || stem == "..") stem = "output";
  const std::string extension = shown(target.extension());
  const std::string unique = ids::uuid_v4_hex32().substr(0, 8);
  // "Notes.dmg" becomes something like ".Notes.1a2b3c4d.partial.dmg"; the extension stays last for
  // tools that go by it.
  return folder / fmt::format(".{}.{}.partial{}", stem, unique, extension);
}

Status finish(const fs::path& partial, const fs::path& target) {
  struct stat st {};
  // lstat, since stat would follow a link and accept the file behind it.
  if (::lstat(partial.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // Something else may stand there (a folder, a link): it never becomes the package.
    discard(partial);
    return std::unexpected(msg(fmt::format("{} was not written", shown(target))));
  }
  if (std::rename(partial.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error());
  return ok();
}

void discard(const fs::path& partial) { own_pins::remove_all(partial); }

}  // namespace pl::package::partial
