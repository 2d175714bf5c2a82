#include "pl/package/checksum.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/parallel.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/lock.hpp"

namespace pl::package::checksum {

namespace {

// Far above any real package folder's list; a larger file is not read.
constexpr uint64_t kReadLimit = uint64_t{64} << 20;

using Sums = std::map<std::string, std::string>;  // name to digest, in byte order

// The usable lines of the existing file; nothing when it is missing, not a
// plain file (a pipe never blocks the open), unreadable or not UTF-8.
Sums read_existing(const fs::path& file) {
  Sums sums;
  auto text = fsx::read_project_file(file, kReadLimit);
  if (!text || !text::is_utf8(*text)) return sums;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const size_t gap = line.find("  ");
    if (gap == std::string_view::npos) continue;
    sums.insert_or_assign(std::string(line.substr(gap + 2)), std::string(line.substr(0, gap)));
  }
  return sums;
}

}  // namespace

Result<std::string> sha256_file(const fs::path& path) {
  auto digest = detect::artifact::sha256_file(path);
  if (!digest)
    return std::unexpected(
        msg(fmt::format("cannot read {}: {}", text::from_utf8_lossy(path.native()), digest.error().display())));
  return digest;
}

Result<fs::path> write_checksums(const std::vector<model::Artifact>& artifacts, const fs::path& path) {
  const fs::path file = fsx::is_dir(path) ? path / kFileName : path;
  // The files are read before the lock is taken: a run hashing gigabytes
  // never holds up another run's merge.
  // They are hashed on every core; the first failure in the artifacts'
  // order is the one reported.
  std::vector<std::pair<std::string, std::string>> own(artifacts.size());
  PL_TRY(parallel::for_each_ordered(
      artifacts.size(),
      [&](size_t i) -> Status {
        const auto& a = artifacts[i];
        const fs::path name = a.path.filename();
        if (name.empty() || name == "." || name == "..")
          return std::unexpected(msg(fmt::format("not a file: {}", text::from_utf8_lossy(a.path.native()))));
        own[i] = {text::from_utf8_lossy(name.native()), a.sha256 ? *a.sha256 : PL_TRY(sha256_file(a.path))};
        return ok();
      },
      [](size_t) { return ok(); }));
  // Merges take turns on the folder itself, so no lock file is left among the release's files.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  const store::FileLock held = PL_TRY(store::lock_folder(folder));
  Sums sums = read_existing(file);
  for (auto& [name, digest] : own) sums.insert_or_assign(std::move(name), std::move(digest));
  std::string out;
  for (const auto& [name, digest] : sums) out += fmt::format("{}  {}\n", digest, name);
  PL_TRY(store::write_atomic(file, out));
  // The empty lock file earlier merges left beside it goes.
  const fs::path stray = folder / ("." + text::from_utf8_lossy(file.filename().native()) + ".lock");
  if (fs::is_regular_file(fs::symlink_status(stray, ec)) && fs::file_size(stray, ec) == 0) fs::remove(stray, ec);
  return file;
}

}  // namespace pl::package::checksum
