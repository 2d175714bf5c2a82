/*
 * Makes private copies of approved artifacts and compares each copy's SHA-256 with the approved
 * one, so what is checked is what the copy holds. approved_copies drives it: for each artifact but
 * the site folder it calls copy_file or copy_folder, checks the digest, then points the artifact's
 * path at the copy. Both rely on copy_open, which refuses a source that changes during the copy. A
 * Failure carries the original path up to refusal, which words it for people. The Staged object
 * owns the folder of copies and removes it when destroyed, so it must outlive the use of those
 * paths.
 */
#include "pl/publish/stage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "pl/base/fsx.hpp"
#include "pl/publish/common.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/store/private.hpp"

namespace pl::publish::stage {

namespace {

constexpr std::string_view kFolderPrefix = "stage-";

Failure failed(Fault fault, const fs::path& path, std::string why = {}) { return Failure{fault, path, std::move(why)}; }

// Call it straight after the failed system call, because the result depends on errno. The value is
// saved first, since building the failure may itself change errno.
Failure os_failure(const fs::path& path) {
  const int e = errno;
  // A file swapped for a link or a folder since it was listed.
  if (e == ELOOP || e == ENOTDIR || e == EISDIR) return failed(Fault::changed, path);
  return failed(Fault::unreadable, path, std::strerror(e));
}

// Copies the open file into a new entry of `dir`; the source must not change
// from its look before to its look after. Gives the copy's size.
Got<uint64_t> copy_open(int in, const fs::path& shown, int dir, const char* name) {
  struct stat before {};
  if (::fstat(in, &before) != 0) return std::unexpected(os_failure(shown));
  if (!S_ISREG(before.st_mode)) return std::unexpected(failed(Fault::special, shown));
  fsx::File out(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(failed(Fault::unreadable, shown, std::strerror(errno)));
  // The entry this made, half written or of changed bytes, never stays
  // where the copy was to go.
  const auto undone = [&](Failure f) {
    ::unlinkat(dir, name, 0);
    return std::unexpected(std::move(f));
  };
  if (auto copied = fsx::copy_contents(in, out.fd()); !copied)
    return undone(failed(Fault::unreadable, shown, copied.error().display()));
  struct stat after {}, made {};
  if (::fstat(in, &after) != 0 || ::fstat(out.fd(), &made) != 0) return undone(os_failure(shown));
  // The source is compared with itself before and after, and the written size with the first look.
  // With 100 bytes at first and 120 written, for instance, the copy is dropped as changed.
  if (!fsx::same_state(before, after) || made.st_size != before.st_size) return undone(failed(Fault::changed, shown));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // fchmod is not subject to the umask, so the permission bits arrive in full, while the mask 0777
  // drops the set-user-ID, set-group-ID and sticky bits. Times go last, since writing the contents
  // moves them. The error text is built before undone runs, so its unlinkat cannot disturb errno.
  if (::fchmod(out.fd(), before.st_mode & 0777) != 0 || ::futimens(out.fd(), times) != 0)
    return undone(failed(Fault::unreadable, shown, std::strerror(errno)));
  return static_cast<uint64_t>(made.st_size);
}

// The names in an open folder, through a descriptor of the listing's own.
Got<std::vector<std::string>> names_in(int dir, const fs::path& shown) {
  // A fresh open of "." has a read position of its own, so the listing does not move that of
  // `dir`, and closedir can close it without closing the caller's descriptor.
  const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return std::unexpected(os_failure(shown));
  DIR* d = ::fdopendir(own);
  if (!d) {
    const Failure f = os_failure(shown);
    ::close(own);
    return std::unexpected(f);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared before each call and saved before closedir can change it.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int listing = errno;
  ::closedir(d);
  if (listing != 0) return std::unexpected(failed(Fault::unreadable, shown, std::strerror(listing)));
  return names;
}

// Copies a folder tree, then vets its links. fill must run to the end first: it gathers `links`,
// and links_stay_inside judges them in the finished copy, where targets copied later than the link
// exist too. `from` only names paths in failures; fill reads and writes through descriptors.
struct FolderCopy {
  fs::path from;
  std::vector<std::string> links;  // paths inside, "/"-joined

  // Recurses once per subfolder, with `rel` empty at the top and, say, "img/icons" two levels
  // down. The first failure stops it and leaves the partial copy in place.
  Got<void> fill(int src, int dst, const std::string& rel) {
    const fs::path here = rel.empty() ? from : from / rel;
    for (const std::string& name : PL_TRY(names_in(src, here))) {
      const std::string inner = rel.empty() ? name : rel + "/" + name;
      const fs::path shown = from / inner;
      struct stat st {};
      if (::fstatat(src, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_failure(shown));
      if (S_ISDIR(st.st_mode)) {
        fsx::File sub(::openat(src, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return std::unexpected(os_failure(shown));
        // 0700 at first lets this process add entries even when the source folder is read-only;
        // keep_folder sets the final bits afterwards, so 0555 ends as 0755.
        if (::mkdirat(dst, name.c_str(), 0700) != 0) return std::unexpected(failed(Fault::unreadable, shown, std::strerror(errno)));
        fsx::File made(::openat(dst, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made) return std::unexpected(failed(Fault::unreadable, shown, std::strerror(errno)));
        PL_TRY(fill(sub.fd(), made.fd(), inner));
        PL_TRY(keep_folder(sub.fd(), made.fd(), shown));
      } else if (S_ISREG(st.st_mode)) {
        // The entry may have been swapped since the look above. O_NOFOLLOW rejects a link, and
        // O_NONBLOCK keeps a pipe with no writer from hanging the open, so copy_open can refuse it
        // as special.
        fsx::File in(::openat(src, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!in) return std::unexpected(os_failure(shown));
        PL_TRY(copy_open(in.fd(), shown, dst, name.c_str()));
      } else if (S_ISLNK(st.st_mode)) {
        // readlinkat adds no terminator and cuts a long target without an error, so a full buffer
        // counts as possibly cut. A 300-byte target fills the 256 bytes, the buffer doubles to
        // 512, and the second call returns 300, which fits.
        std::string target(256, '\0');
        for (;;) {
          const ssize_t n = ::readlinkat(src, name.c_str(), target.data(), target.size());
          if (n < 0) return std::unexpected(os_failure(shown));
          if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
          }
          target.resize(target.size() * 2);
        }
        if (::symlinkat(target.c_str(), dst, name.c_str()) != 0)
          return std::unexpected(failed(Fault::unreadable, shown, std::strerror(errno)));
        links.push_back(inner);
      } else {
        return std::unexpected(failed(Fault::special, shown));
      }
    }
    return {};
  }

  // A folder keeps its permission bits (the owner's always, so the copy can
  // be removed) and its times, set once its entries are in.
  static Got<void> keep_folder(int src, int dst, const fs::path& shown) {
    struct stat st {};
    if (::fstat(src, &st) != 0) return std::unexpected(os_failure(shown));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(dst, (st.st_mode & 0777) | 0700) != 0 || ::futimens(dst, times) != 0)
      return std::unexpected(failed(Fault::unreadable, shown, std::strerror(errno)));
    return {};
  }

  // Each link as the copy holds it must lead to a place inside the copy:
  // one that leads out would hand the program what lies outside, unchecked.
  Got<void> links_stay_inside(const fs::path& copy) const {
    std::error_code ec;
    const fs::path top = fs::canonical(copy, ec);
    if (ec) return std::unexpected(failed(Fault::unreadable, from, ec.message()));
    for (const std::string& rel : links) {
      const fs::path at = copy / rel;
      const fs::path target = fs::read_symlink(at, ec);
      if (ec) return std::unexpected(failed(Fault::unreadable, from / rel, ec.message()));
      // A relative target starts from the folder that holds the link: "../b" in copy/a/link gives
      // copy/b, which is inside, while "../../b" leaves the copy. The target need not exist, since
      // weakly_canonical resolves the part that does and keeps the rest.
      const fs::path full = target.is_absolute() ? target : at.parent_path() / target;
      fs::path resolved = fs::weakly_canonical(full, ec);
      if (ec) resolved = fsx::lexical(full);  // a loop: judged by its words
      if (!fsx::inside(resolved, top)) return std::unexpected(failed(Fault::outward_link, from / rel, target.native()));
    }
    return {};
  }
};

Error changed_after_approval(const fs::path& path, std::string_view reason) {
  return msg(fmt::format("{} changed after approval ({}); nothing was uploaded, prepare the publish again",
                         common::p(path), reason));
}

constexpr std::string_view kFileChanged = "its SHA-256 is not the approved one";
constexpr std::string_view kFolderChanged = "what is in the folder is not what you approved";

// Removes the private folders whose process is gone: a publish that was cut
// off leaves its copies behind.
void sweep(const fs::path& parent) {
  auto names = fsx::entry_names(parent);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(kFolderPrefix)) continue;
    const std::string_view rest = std::string_view(name).substr(kFolderPrefix.size());
    // The process id lies between the prefix and the next dash: "stage-4321-AbCdEf" gives 4321. A
    // name without that dash, with other characters before it, or with a number that is zero or
    // too large for pid_t is left alone.
    const size_t dash = rest.find('-');
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min(dash, rest.size()), pid);
    if (ec != std::errc() || dash == std::string_view::npos || end != rest.data() + dash || pid <= 0) continue;
    // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH proves it gone;
    // EPERM, for one, means it runs under another user, so its folder stays.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    own_pins::remove_all(parent / name);
  }
}

// A name the copy can take: the artifact's own, unless it has none.
std::string copy_name(const fs::path& path) {
  std::string name = common::file_name(path);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return "artifact";
  return name;
}

}  // namespace

Got<Copied> copy_file(const fs::path& from, const fs::path& to) {
  fsx::File in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return std::unexpected(os_failure(from));
  const fs::path parent = to.has_parent_path() ? to.parent_path() : fs::path(".");
  fsx::File dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(failed(Fault::unreadable, from, std::strerror(errno)));
  Copied out;
  out.size = PL_TRY(copy_open(in.fd(), from, dir.fd(), to.filename().c_str()));
  // The digest of what the copy holds: nothing but this process writes there.
  auto digest = own_pins::sha256_file(to);
  if (!digest) return std::unexpected(failed(Fault::unreadable, from, digest.error().display()));
  out.sha256 = std::move(*digest);
  return out;
}

// The order matters: entries first, then the top folder's own mode and times, then the links, and
// last the digest, taken from the copy rather than the source. `to` must not exist yet. A failure
// leaves a partial copy there, which in approved_copies goes away with the Staged folder.
Got<CopiedFolder> copy_folder(const fs::path& from, const fs::path& to) {
  fsx::File src(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src) return std::unexpected(os_failure(from));
  if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(failed(Fault::unreadable, from, std::strerror(errno)));
  fsx::File dst(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dst) return std::unexpected(failed(Fault::unreadable, from, std::strerror(errno)));
  FolderCopy copy{from, {}};
  PL_TRY(copy.fill(src.fd(), dst.fd(), ""));
  PL_TRY(FolderCopy::keep_folder(src.fd(), dst.fd(), from));
  PL_TRY(copy.links_stay_inside(to));
  CopiedFolder out;
  auto digest = tree_hash::sha256_dir(to, out.files);
  if (!digest) return std::unexpected(failed(Fault::unreadable, from, digest.error().display()));
  out.sha256 = std::move(*digest);
  return out;
}

Error refusal(const Failure& f) {
  const std::string path = common::p(f.path);
  switch (f.fault) {
    case Fault::changed:
      return msg(fmt::format("{} changed while it was copied for the upload; nothing was uploaded, prepare the "
                             "publish again once nothing writes to it",
                             path));
    case Fault::outward_link:
      return msg(fmt::format("{} is a link that leads out of its folder (to {}), so the folder is not sent as it is; "
                             "nothing was uploaded. Put the file itself there, or package the folder, and prepare "
                             "the publish again",
                             path, f.why));
    case Fault::special:
      return msg(fmt::format("{} is a pipe, a socket or a device, not a file, so it is not sent; nothing was uploaded",
                             path));
    case Fault::unreadable:
      break;
  }
  return msg(fmt::format("could not copy {} for the upload ({}); nothing was uploaded", path, f.why));
}

// A moved-from path has no promised value, so exchange empties dir_ for certain; otherwise the
// other object's destructor could remove the folder this one now owns.
Staged::Staged(Staged&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      artifacts_(std::move(other.artifacts_)),
      files_(std::move(other.files_)),
      copied_(other.copied_) {}

Staged& Staged::operator=(Staged&& other) noexcept {
  if (this != &other) {
    // `gone` takes over the folder held so far and removes it at the end of this block; without it
    // the old dir_ would be overwritten and its folder left on disk.
    Staged gone(std::move(*this));
    dir_ = std::exchange(other.dir_, {});
    artifacts_ = std::move(other.artifacts_);
    files_ = std::move(other.files_);
    copied_ = other.copied_;
  }
  return *this;
}

Staged::~Staged() {
  if (!dir_.empty()) own_pins::remove_all(dir_);
}

uint64_t Staged::bytes() const {
  uint64_t n = 0;
  for (const auto& f : files_) n += f.size;
  return n;
}

// Returns the approved artifacts in their order, with the paths of the copied ones changed. Any
// early return destroys `out`, which removes the folder and the copies made so far.
Result<Staged> approved_copies(const std::vector<model::Artifact>& approved, const fs::path& parent,
                               const std::optional<fs::path>& site) {
  PL_TRY(common::ensure_present(approved));
  // The site folder goes by its own rule; a file picked from inside it is
  // copied as any other, since the site's copy holds only what its listing
  // sends and the kind would read one left out of it from the project.
  const auto is_site = [&](const fs::path& path) { return site && fsx::same_components(path, *site); };
  Staged out;
  out.artifacts_ = approved;
  for (size_t i = 0; i < out.artifacts_.size(); ++i) {
    model::Artifact& a = out.artifacts_[i];
    if (is_site(a.path)) continue;
    const bool folder = fsx::is_dir(a.path);
    // A file must have been pinned; a folder that never was goes as it is now.
    if (!folder && !a.sha256) return std::unexpected(changed_after_approval(a.path, kFileChanged));
    // The folder is made at the first artifact that needs a copy, so a list with only the site
    // creates and sweeps nothing. The process id in the name is what sweep reads in a later run;
    // mkdtemp replaces the XXXXXX in place.
    if (out.dir_.empty()) {
      PL_TRY(store::create_private_dirs(parent));
      sweep(parent);
      std::string pattern = (parent / fmt::format("{}{}-XXXXXX", kFolderPrefix, ::getpid())).native();
      if (!::mkdtemp(pattern.data())) return std::unexpected(last_os_error());
      out.dir_ = pattern;
    }
    // Each artifact gets a numbered folder, so dist/mac/app.zip and dist/win/app.zip become
    // 0/app.zip and 1/app.zip and both keep their own name.
    const fs::path slot = out.dir_ / std::to_string(i);
    if (::mkdir(slot.c_str(), 0700) != 0) return std::unexpected(last_os_error());
    const std::string name = copy_name(a.path);
    const fs::path copy = slot / name;
    if (folder) {
      auto got = stage::copy_folder(a.path, copy);
      if (!got) return std::unexpected(refusal(got.error()));
      if (a.sha256 && got->sha256 != *a.sha256) return std::unexpected(changed_after_approval(a.path, kFolderChanged));
      a.sha256 = got->sha256;
      for (auto& f : got->files) out.files_.push_back(SentFile{name + "/" + f.path, f.size, std::move(f.sha256)});
      out.copied_ += got->files.size();
    } else {
      auto got = stage::copy_file(a.path, copy);
      if (!got) return std::unexpected(refusal(got.error()));
      if (got->sha256 != *a.sha256) return std::unexpected(changed_after_approval(a.path, kFileChanged));
      out.files_.push_back(SentFile{name, got->size, got->sha256});
      ++out.copied_;
    }
    // Changed last, because the copying and the messages above need the original path.
    a.path = copy;
  }
  return out;
}

}  // namespace pl::publish::stage
