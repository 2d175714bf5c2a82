#pragma once
// What a publish hands to a program is a private copy of the approved bytes,
// never the path the person approved: a build, a watcher or an agent may
// write there between the check and the upload. Each file is copied once
// (blocks shared where the file system can, else copied in the kernel), its
// digest is taken from the copy's own bytes and compared with the approved
// one, and only the copy goes on. A folder is copied without following any
// link inside it; a link that leads out of it is refused, since the program
// would read what it leads to from outside the copy.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/base/tree_hash.hpp"
#include "pl/model/artifact.hpp"
#include "pl/release/history.hpp"

namespace pl::publish::stage {

namespace fs = std::filesystem;
using release::history::SentFile;

// Why a copy stopped.
enum class Fault : uint8_t {
  unreadable,    // it could not be opened, read or written
  changed,       // it changed while it was copied, or was swapped since it was listed
  outward_link,  // a link inside a folder leads out of it
  special,       // a pipe, a socket or a device
};

struct Failure {
  Fault fault = Fault::unreadable;
  fs::path path;    // the source file, or the entry of a folder
  std::string why;  // the system's words, or where the link leads
};

template <class T>
using Got = std::expected<T, Failure>;

// What a copy holds, read from the copy itself.
struct Copied {
  uint64_t size = 0;
  std::string sha256;
};

// Copies the file at `from` (its own path may be a link, as its pin follows
// it) to `to`, which must not exist yet, with its permission bits and times.
Got<Copied> copy_file(const fs::path& from, const fs::path& to);

struct CopiedFolder {
  std::string sha256;                   // as tree_hash::sha256_dir takes it
  std::vector<tree_hash::File> files;   // every file, in the digest's order
};

// Copies the folder at `from` to `to`, which must not exist yet: files with
// their permission bits and times, links as links.
Got<CopiedFolder> copy_folder(const fs::path& from, const fs::path& to);

// The failure as a publish's refusal, which says that nothing was uploaded.
Error refusal(const Failure& failure);

// The private copies of one publish's approved files, removed with the object.
class Staged {
 public:
  Staged(Staged&& other) noexcept;
  Staged& operator=(Staged&& other) noexcept;
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged();

  // The approved files in their order, each at its copy (same file name);
  // the site folder as it was.
  const std::vector<model::Artifact>& artifacts() const { return artifacts_; }
  // Every file the copies hold: a file by its name, a folder's files as
  // "{folder}/{path inside}".
  const std::vector<SentFile>& files() const { return files_; }
  // How many files and bytes were copied.
  size_t copied() const { return copied_; }
  uint64_t bytes() const;

  friend Result<Staged> approved_copies(const std::vector<model::Artifact>&, const fs::path&,
                                        const std::optional<fs::path>&);

 private:
  Staged() = default;
  fs::path dir_;
  std::vector<model::Artifact> artifacts_;
  std::vector<SentFile> files_;
  size_t copied_ = 0;
};

// Copies each approved file into a private folder made under `parent` and
// checks the copy against its pinned SHA-256, with the sentences of a
// changed or missing file. `site` is the folder a kind sends as a site: it
// is copied by the site's own rule (file by file, as listed for approval),
// so it is left as it is here; a file picked from inside it is copied here
// like any other. The folders of
// earlier runs of processes that are gone are removed first.
Result<Staged> approved_copies(const std::vector<model::Artifact>& approved, const fs::path& parent,
                               const std::optional<fs::path>& site);

}  // namespace pl::publish::stage
