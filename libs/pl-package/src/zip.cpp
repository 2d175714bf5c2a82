/*
 * Writes zip and gzip-compressed tar archives of apps and browser extensions, and copies finished
 * packages. The archive writers and copy_zip work on the partial path that build_into hands its
 * callback. On macOS zips come from ditto; elsewhere the source is listed first and the listing is
 * written in-process, as tar archives are on every platform. An extension takes a longer path: it
 * is copied, filtered, into a temporary folder, and that folder's contents are zipped so that the
 * manifest sits at the archive's root.
 */
#include "pl/package/zip.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/model/webext.hpp"
#include "pl/package/artifact.hpp"
#include "pl/package/build_into.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/temp_folder.hpp"

namespace pl::package::zip {

// A folder keeps its own name as the top entry (--keepParent), so Notes.app unpacks as Notes.app,
// and its resource forks go to a separate folder in the archive; a single file is packed without
// them.
model::CommandSpec zip_command(const fs::path& source, const fs::path& dest) {
  if (fsx::is_file(source)) return exec::cmd("ditto", {"-c", "-k", "--norsrc", exec::arg(source), exec::arg(dest)});
  return exec::cmd("ditto", {"-c", "-k", "--sequesterRsrc", "--keepParent", exec::arg(source), exec::arg(dest)});
}

model::CommandSpec zip_contents_command(const fs::path& dir, const fs::path& dest) {
  return exec::cmd("ditto", {"-c", "-k", "--norsrc", exec::arg(dir), exec::arg(dest)});
}

namespace {

// Whether the archive would be written inside the tree it archives (links in
// either path resolved).
bool lands_inside(const fs::path& dest, const fs::path& source) {
  std::error_code ec;
  // The archive need not exist yet, so its folder is resolved and the file name put back after it.
  // A path that cannot be resolved counts as not inside.
  const fs::path folder = fs::weakly_canonical(fs::absolute(dest, ec).parent_path(), ec);
  if (ec) return false;
  const fs::path from = fs::canonical(source, ec);
  if (ec) return false;
  return fsx::inside(folder / dest.filename(), from);
}

Error inside_itself(const fs::path& source, const fs::path& dest) {
  return msg(fmt::format("cannot archive {} into {}: the archive would be inside what it archives",
                         text::from_utf8_lossy(source.native()), text::from_utf8_lossy(dest.native())));
}

// hardware_concurrency may return 0 when the count is unknown.
unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

Status make_zip(const fs::path& source, const fs::path& dest, Top top, const jobs::JobCtx& job) {
#if defined(__APPLE__)
  // ditto runs in the package's folder: the source is found from there too.
  const fs::path from = exec::anchored(source);
  return build_into(dest, [&](const fs::path& partial) {
    const fs::path to = exec::anchored(partial);
    return exec::step(top == Top::folder ? zip_command(from, to) : zip_contents_command(from, to),
                      exec::run_dir(dest), job);
  });
#else
  if (job.token().is_cancelled()) return std::unexpected(msg("stopped"));
  const ZipListing listing = PL_TRY(list_for_zip(source, top));
  // Refused before build_into is called, so no partial file is started.
  if (lands_inside(dest, source)) return std::unexpected(inside_itself(source, dest));
  job.info(fmt::format("Compressing {} ({}) into {}", text::from_utf8_lossy(source.native()),
                       text::count(listing.entries.size(), "item"), text::from_utf8_lossy(dest.native())));
  return build_into(dest, [&](const fs::path& partial) { return write_zip(listing, partial, cores(), job.token()); });
#endif
}

Status make_tar_gz(const fs::path& source, const fs::path& dest, const jobs::JobCtx& job) {
  if (job.token().is_cancelled()) return std::unexpected(msg("stopped"));
  const ZipListing listing = PL_TRY(list_for_zip(source, Top::folder));
  if (lands_inside(dest, source)) return std::unexpected(inside_itself(source, dest));
  job.info(fmt::format("Packing {} ({}) into {}", text::from_utf8_lossy(source.native()),
                       text::count(listing.entries.size(), "item"), text::from_utf8_lossy(dest.native())));
  return build_into(dest,
                    [&](const fs::path& partial) { return write_tar_gz(listing, partial, cores(), job.token()); });
}


namespace {

// A regular file named "manifest.json" in the folder, itself no link: a
// linked manifest would not be copied into the package.
bool has_manifest(const fs::path& dir) {
  struct stat st {};
  return ::lstat((dir / "manifest.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The name is asked before the disk: a folder ending in .app is mac_o_s even if it holds a
// manifest.json.
model::Platform platform_of(const fs::path& path) {
  // "Notes.app/" names the app as well as "Notes.app".
  fs::path name = path.filename();
  if (name.empty() && path.has_relative_path()) name = path.parent_path().filename();
  if (name.extension() == ".app") return model::Platform::mac_o_s;
  if (has_manifest(path)) return model::Platform::browser_extension;
  return model::Platform::package;
}

namespace {

// An inode number can recur on another device, so it takes both to identify a folder.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// Copies through open descriptors, folder by folder: copy_folder lists and filters, enter opens a
// subfolder on both sides and calls copy_folder again, copy_file does the files. Entries listed as
// links or special files are passed over without an error. `skipped_` must be complete before the
// first subfolder is entered, and both it and `count_` carry over between runs, so one object
// serves one copy.
class ExtensionCopy {
 public:
  ExtensionCopy(const fs::path& root, const std::optional<fs::path>& leave_out_dir)
      : root_(root), refs_(webext::referenced_dirs(formats::manifest_of(root))) {
    // An empty path leaves nothing out; the parent of a bare "ext.zip" is one.
    if (!leave_out_dir || leave_out_dir->empty()) return;
    std::error_code ec;
    // Both paths go through the same steps, since outside_leave_out compares one with the other.
    leave_out_ = fsx::lexical(fs::absolute(*leave_out_dir, ec));
    root_abs_ = fsx::lexical(fs::absolute(root, ec));
    // The same folder under another spelling (a link in its path) is known by its identity.
    struct stat st {};
    if (::stat(leave_out_dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) skipped_.push_back({st.st_dev, st.st_ino});
  }

  Result<uint64_t> run(const fs::path& dest) {
    fsx::File src(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!src) return std::unexpected(walk_error(fs::path()));
    std::error_code ec;
    // The destination has to exist before its identity can be read; the source is opened earlier
    // so that a missing one creates nothing.
    fs::create_directories(dest, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    fsx::File dst(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dst) return std::unexpected(last_os_error());
    // A destination inside the extension's folder is never copied into itself.
    struct stat st {};
    if (::fstat(dst.fd(), &st) == 0) skipped_.push_back({st.st_dev, st.st_ino});
    PL_TRY(copy_folder(src.fd(), dst.fd(), fs::path()));
    return count_;
  }

 private:
  Error walk_error(const fs::path& rel) const {
    // Read first: the calls that build the message could change errno.
    const auto why = last_os_error();
    const fs::path shown = rel.empty() ? root_ : root_ / rel;
    return msg(fmt::format("cannot read the extension folder: {}: {}", text::from_utf8_lossy(shown.native()),
                           why.display()));
  }

  // The folder's entries sorted by name as bytes.
  Result<std::vector<Entry>> list(int fd, const fs::path& rel) const {
    // The listing gets a descriptor of its own; `fd` stays for opening entries.
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return std::unexpected(walk_error(rel));
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
      const Error e = walk_error(rel);
      ::close(own);
      return std::unexpected(e);
    }
    std::vector<Entry> entries;
    for (;;) {
      // readdir returns null both at the end and on failure, and a failure shows just in errno, so
      // it is cleared before each call.
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) break;
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), e->d_type});
    }
    const int listing_errno = errno;
    ::closedir(dir);
    if (listing_errno != 0) {
      // walk_error reads errno, which closedir may have changed.
      errno = listing_errno;
      return std::unexpected(walk_error(rel));
    }
    std::ranges::sort(entries, {}, &Entry::name);
    return entries;
  }

  // Compares paths alone: with root /x/ext and /x/ext/packages left out, packages/old.zip becomes
  // /x/ext/packages/old.zip and stays out. Other spellings of the folder are caught in enter
  // through `skipped_`.
  bool outside_leave_out(const fs::path& rel) const {
    return !leave_out_ || !fsx::inside(root_abs_ / rel, *leave_out_);
  }

  // `rel` is the path from the extension's root, empty at the top; the filters and error texts use
  // it, while the files are opened by name from `src` and `dst`.
  Status copy_folder(int src, int dst, const fs::path& rel) {
    for (const Entry& e : PL_TRY(list(src, rel))) {
      const fs::path child = rel / e.name;
      unsigned char type = e.type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(src, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(walk_error(child));
        // Whatever is neither file nor folder becomes DT_LNK, which the branches below pass over.
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
      }
      if (type == DT_DIR) {
        if (webext::leave_out(child, true, refs_) || !outside_leave_out(child)) continue;
        PL_TRY(enter(src, dst, e.name, child));
      } else if (type == DT_REG) {
        if (webext::leave_out(child, false, refs_) || !outside_leave_out(child)) continue;
        PL_TRY(copy_file(src, dst, e.name));
      }
    }
    return ok();
  }

  Status enter(int src, int dst, const std::string& name, const fs::path& rel) {
    fsx::File from(::openat(src, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from) {
      // Swapped for a link since it was listed: not copied, as any link.
      if (errno == ELOOP || errno == ENOTDIR) return ok();
      return std::unexpected(walk_error(rel));
    }
    struct stat st {};
    if (::fstat(from.fd(), &st) != 0) return std::unexpected(walk_error(rel));
    // Checked on the opened folder and before mkdirat, so a skipped folder leaves no empty one in
    // the copy.
    if (std::ranges::find(skipped_, FileId{st.st_dev, st.st_ino}) != skipped_.end()) return ok();
    if (::mkdirat(dst, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_os_error());
    fsx::File to(::openat(dst, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to) return std::unexpected(last_os_error());
    return copy_folder(from.fd(), to.fd(), rel);
  }

  Status copy_file(int src, int dst, const std::string& name) {
    // O_NONBLOCK keeps the open from waiting if a pipe has taken the file's place since the
    // listing; the fstat check then drops it.
    fsx::File in(::openat(src, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) {
      if (errno == ELOOP) return ok();
      return std::unexpected(last_os_error());
    }
    struct stat st {};
    if (::fstat(in.fd(), &st) != 0) return std::unexpected(last_os_error());
    if (!S_ISREG(st.st_mode)) return ok();
    // A new file is private to its owner until its contents are in; then fchmod gives it the
    // source's bits, for example 0755.
    fsx::File out(::openat(dst, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(last_os_error());
    PL_TRY(fsx::copy_contents(in.fd(), out.fd()));
    // The permission bits exactly, whatever the umask; owner and times are not kept.
    if (::fchmod(out.fd(), st.st_mode & 0777) != 0) return std::unexpected(last_os_error());
    ++count_;
    return ok();
  }

  fs::path root_;
  fs::path root_abs_;
  webext::Referenced refs_;
  std::optional<fs::path> leave_out_;
  std::vector<FileId> skipped_;
  uint64_t count_ = 0;
};

}  // namespace

Result<uint64_t> copy_extension(const fs::path& dir, const fs::path& dest,
                                const std::optional<fs::path>& leave_out_dir) {
  return ExtensionCopy(dir, leave_out_dir).run(dest);
}

Result<model::Artifact> make_extension_zip(const fs::path& dir, const fs::path& zip_path, const jobs::JobCtx& job) {
  if (!has_manifest(dir))
    return std::unexpected(not_found(fmt::format("manifest.json in {}", text::from_utf8_lossy(dir.native()))));
  // Removed with its contents when the function returns, after the zip is made.
  const TempFolder temp = PL_TRY(TempFolder::make(kTempExtension));
  // The packages folder may lie inside the extension's folder: earlier packages stay out.
  const uint64_t copied = PL_TRY(copy_extension(dir, temp.path(), zip_path.parent_path()));
  job.info(fmt::format("Packing {} of the extension in {}", text::count(copied, "file"),
                       text::from_utf8_lossy(dir.native())));
  // Top::contents puts manifest.json at the root, without the temporary folder's name, which is
  // where has_root_manifest looks for it.
  PL_TRY(make_zip(temp.path(), zip_path, Top::contents, job));
  return artifact(zip_path, "zip", model::Platform::browser_extension);
}

Result<model::Artifact> make_app_zip(const fs::path& input, const fs::path& zip_path, const jobs::JobCtx& job) {
  struct stat st {};
  // stat follows links: a link to an app is accepted, a dangling one is reported as not found.
  if (::stat(input.c_str(), &st) != 0) return std::unexpected(not_found(text::from_utf8_lossy(input.native())));
  PL_TRY(make_zip(input, zip_path, Top::folder, job));
  return artifact(zip_path, "zip", platform_of(input));
}

Status make_app_tar_gz(const fs::path& app, const fs::path& archive, const jobs::JobCtx& job) {
  return make_tar_gz(app, archive, job);
}

Result<bool> has_root_manifest(const fs::path& zip_path, const jobs::JobCtx& job) {
  bool found = false;
  auto seen = [&found](const runner::LogLine& line) {
    if (line.stream != runner::Stream::out) return;
    std::string_view t = line.text;
    if (t.ends_with('\r')) t.remove_suffix(1);
    if (t == "manifest.json") found = true;
  };
  const auto listed =
      PL_TRY(exec::probe(exec::cmd("zipinfo", {"-1", exec::arg(exec::anchored(zip_path))}), exec::run_dir(zip_path), job, seen));
  return listed.code == 0 && found;
}

Status copy_zip(const fs::path& source, const fs::path& target) {
  return build_into(target, [&](const fs::path& partial) -> Status {
    fsx::File in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(last_os_error());
    // O_EXCL makes the copy fail if something already exists at the partial path.
    fsx::File out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out) return std::unexpected(last_os_error());
    PL_TRY(fsx::copy_contents(in.fd(), out.fd()));
    return ok();
  });
}

}  // namespace pl::package::zip
