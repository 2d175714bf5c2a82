#include "pl/base/tree_hash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "openssl_lib.hpp"
#include "pl/base/crypto.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/parallel.hpp"
#include "pl/base/text.hpp"

namespace pl::tree_hash {

namespace {

namespace fs = std::filesystem;

// Files hashed by one task: enough to outweigh taking a task, few enough that
// the cores share a folder of many files.
constexpr size_t kBatch = 16;

Error cannot_read(const fs::path& path, const Error& why) {
  return msg(fmt::format("cannot read {}: {}", path.string(), why.display()));
}

enum class Kind : uint8_t { folder, link, file };

struct Folder;

struct Entry {
  std::string name;
  unsigned char d_type = DT_UNKNOWN;
  Kind kind = Kind::file;
  std::array<uint8_t, 32> digest{};  // a file's
  uint64_t size = 0;                 // a file's, as read
  std::string target;                // a link's
  std::unique_ptr<Folder> folder;    // a folder's
  std::unique_ptr<Error> error;      // the stream stops here (rare: kept out of line)
};

// One folder as its task found it. Its entries are sorted; the list ends at
// the first entry whose kind or target could not be read, since the walk
// would stop there.
struct Folder {
  fs::path path;               // as the messages name it
  std::optional<Error> error;  // the folder itself could not be opened or listed
  std::vector<Entry> entries;
};

// An open folder, shared by the tasks that open entries relative to it.
struct Dir {
  DIR* dir = nullptr;
  explicit Dir(DIR* d) : dir(d) {}
  ~Dir() {
    if (dir) ::closedir(dir);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  int fd() const { return ::dirfd(dir); }
};

// The entry's own type, without following a link; none for a pipe, socket or
// device.
Result<std::optional<Kind>> kind_of(int dfd, const Entry& e) {
  mode_t mode = 0;
  switch (e.d_type) {
    case DT_DIR: return Kind::folder;
    case DT_LNK: return Kind::link;
    case DT_REG: return Kind::file;
    case DT_UNKNOWN: {
      struct stat st {};
      if (::fstatat(dfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_os_error());
      mode = st.st_mode;
      break;
    }
    default: return std::nullopt;
  }
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISLNK(mode)) return Kind::link;
  if (S_ISREG(mode)) return Kind::file;
  return std::nullopt;
}

Result<std::string> link_target(int dfd, const std::string& name) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dfd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_os_error());
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

void hash_files(const Dir& dir, std::span<Entry* const> files) {
  crypto::FileHasher hasher(crypto::Digest::sha256);
  for (Entry* e : files) {
    auto md = hasher.digest_at(dir.fd(), e->name.c_str(), &e->size);
    if (md)
      std::copy_n(md->begin(), std::min<size_t>(md->size(), e->digest.size()), e->digest.begin());
    else
      e->error = std::make_unique<Error>(std::move(md.error()));
  }
}

// Opens and lists one folder (relative to its parent's descriptor below the
// top), then hands its subfolders and its files, a batch at a time, to the
// tasks; the last batch it hashes itself.
void walk(parallel::Tasks& tasks, Folder& folder, const std::shared_ptr<Dir>& parent, const std::string& name) {
  // Below the top the entry was seen as a folder; refuse a link swapped in since.
  int fd = parent ? ::openat(parent->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                  : ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    folder.error = cannot_read(folder.path, last_os_error());
    return;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    folder.error = cannot_read(folder.path, last_os_error());
    ::close(fd);
    return;
  }
  auto dir = std::make_shared<Dir>(d);
  auto& entries = folder.entries;
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(d);
    if (!de) {
      if (errno != 0) {
        folder.error = last_os_error();
        entries.clear();
        return;
      }
      break;
    }
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    entries.emplace_back().name = n;
    entries.back().d_type = de->d_type;
  }
  // Raw byte order, so every program that makes or checks a pin agrees.
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::vector<Entry*> files;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    auto kind = kind_of(dir->fd(), e);
    if (kind && !*kind)
      kind = std::unexpected(msg(fmt::format("cannot read {}: not a regular file", (folder.path / e.name).string())));
    if (!kind) {
      e.error = std::make_unique<Error>(std::move(kind.error()));
      entries.resize(i + 1);  // nothing after it counts
      break;
    }
    e.kind = **kind;
    if (e.kind == Kind::link) {
      auto target = link_target(dir->fd(), e.name);
      if (!target) {
        e.error = std::make_unique<Error>(std::move(target.error()));
        entries.resize(i + 1);
        break;
      }
      e.target = std::move(*target);
    } else if (e.kind == Kind::file) {
      files.push_back(&e);
    }
  }
  // The list no longer changes: tasks may hold its entries.
  for (Entry& e : entries) {
    if (e.error || e.kind != Kind::folder) continue;
    e.folder = std::make_unique<Folder>();
    e.folder->path = folder.path / e.name;
    tasks.add([&tasks, sub = e.folder.get(), dir, &name = e.name] { walk(tasks, *sub, dir, name); });
  }
  size_t at = 0;
  for (; files.size() - at > kBatch; at += kBatch)
    tasks.add([dir, batch = std::vector<Entry*>(files.begin() + static_cast<long>(at),
                                                files.begin() + static_cast<long>(at + kBatch))] {
      hash_files(*dir, batch);
    });
  hash_files(*dir, std::span<Entry* const>(files).subspan(at));
}

// The stream, gathered in large pieces for the digest.
class Stream {
 public:
  Stream(const openssl_lib::Api& ssl, EVP_MD_CTX* ctx, std::vector<File>* files) : ssl_(ssl), ctx_(ctx), files_(files) {}

  // The folder's part of the stream; the first error in its order.
  Status feed(const Folder& folder, const std::string& rel) {
    if (folder.error) return std::unexpected(*folder.error);
    std::string r;
    for (const Entry& e : folder.entries) {
      if (e.error) return std::unexpected(*e.error);
      r = rel.empty() ? e.name : rel + "/" + e.name;
      name_text(r);
      switch (e.kind) {
        case Kind::folder:
          bytes({"\0dir\0", 5});
          PL_TRY(feed(*e.folder, r));
          break;
        case Kind::link:
          bytes({"\0link\0", 6});
          name_text(e.target);
          break;
        case Kind::file: {
          bytes({"\0file\0", 6});
          std::string hex = ids::hex(std::span<const uint8_t>(e.digest.data(), e.digest.size()));
          bytes(hex);
          if (files_) files_->push_back(File{text::from_utf8_lossy(r), std::move(hex), e.size});
          break;
        }
      }
      bytes({"\n", 1});
    }
    return ok();
  }

  void flush() {
    ssl_.DigestUpdate(ctx_, buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  void bytes(std::string_view b) {
    buf_.append(b);
    if (buf_.size() >= 65536) flush();
  }
  void name_text(std::string_view b) {
    if (text::is_utf8(b))
      bytes(b);
    else
      bytes(text::from_utf8_lossy(b));
  }
  const openssl_lib::Api& ssl_;
  EVP_MD_CTX* ctx_;
  std::vector<File>* files_;
  std::string buf_;
};

Result<std::string> digest_of(const fs::path& path, std::vector<File>* files) {
  const openssl_lib::Api* ssl = openssl_lib::api();
  if (!ssl) return std::unexpected(io_message(openssl_lib::unavailable()));
  std::unique_ptr<EVP_MD_CTX, openssl_lib::MdCtxFree> ctx(ssl->MD_CTX_new());
  if (!ctx || ssl->DigestInit_ex(ctx.get(), ssl->sha256(), nullptr) != 1)
    return std::unexpected(io_message("SHA-256 is not available from OpenSSL"));
  Folder top;
  top.path = path;
  parallel::Tasks::run([&](parallel::Tasks& tasks) { walk(tasks, top, nullptr, {}); });
  Stream stream(*ssl, ctx.get(), files);
  PL_TRY(stream.feed(top, ""));
  stream.flush();
  std::array<uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  if (ssl->DigestFinal_ex(ctx.get(), md.data(), &len) != 1 || len != 32)
    return std::unexpected(io_message("SHA-256 is not available from OpenSSL"));
  return ids::hex(std::span<const uint8_t>(md.data(), len));
}

}  // namespace

Result<std::string> sha256_dir(const fs::path& path) { return digest_of(path, nullptr); }

Result<std::string> sha256_dir(const fs::path& path, std::vector<File>& files) {
  files.clear();
  auto digest = digest_of(path, &files);
  if (!digest) files.clear();
  return digest;
}

}  // namespace pl::tree_hash
