#pragma once
// Archives written in this process: ZIP as `ditto -c -k` writes them on a
// Mac, and gzip-compressed tar. A folder's tree is listed once (links kept as
// links, never followed), then its files are deflated on several threads and
// written in the listing's order, so the same tree gives the same bytes
// whatever the number of threads.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/runner/cancel.hpp"

namespace pl::package::zip {

namespace fs = std::filesystem;

// What the archive of a folder holds at its top: the folder itself
// (`ditto --keepParent`), or only the entries inside it.
enum class Top : uint8_t { folder, contents };

enum class EntryKind : uint8_t { folder, file, link };

// One entry as the listing found it.
struct ZipEntry {
  std::string name;  // in the archive: parts joined by "/", a folder's ending in "/"; bytes as on disk
  fs::path rel;      // below the listing's root ("" is the root itself)
  EntryKind kind = EntryKind::file;
  uint32_t mode = 0;  // st_mode, type bits included
  int64_t mtime = 0;  // seconds since 1970
  uint64_t size = 0;  // a file's length when it was listed
  std::string target;  // a link's target, byte for byte
  dev_t dev = 0;
  ino_t ino = 0;
};

struct ZipListing {
  fs::path root;  // the folder the entries' `rel` paths are below
  std::vector<ZipEntry> entries;  // depth-first, a folder before its entries, names sorted as bytes
};

// Lists `source` for its archive. A folder is walked without following any
// link; a regular file (with Top::folder; also through a link to one) is one
// entry under its own name. Sockets, pipes and devices are left out. Refused,
// naming the path: a source that is missing (the not-found error), a link to
// anything else, or neither a folder nor (for Top::folder) a regular file; a
// folder that cannot be read.
Result<ZipListing> list_for_zip(const fs::path& source, Top top);

// Writes the listing's archive into `out`, which must not exist yet, with
// `workers` threads deflating files in pieces (at least one thread). A file
// that is no longer the one listed, or whose length changed, is "{path}
// changed while it was being archived"; one that cannot be read is "cannot
// read {path}: {why}". A cancelled token ends the work with "stopped". On an
// error the caller removes what was written.
Status write_zip(const ZipListing& listing, const fs::path& out, unsigned workers,
                 const runner::CancelToken& stop = {});

// The one time every tar entry carries: 1980-01-01 00:00:00 UTC.
inline constexpr int64_t kTarTime = 315532800;

// Writes the listing as a gzip-compressed tar into `out`, which must not
// exist yet, deflated in the same pieces and threads as write_zip: ustar
// headers (pax records for long names, long link targets and large files),
// each entry's permission bits kept, owner and group 0 and kTarTime for every
// entry, so the same tree gives the same bytes wherever and whenever it is
// packed. Errors as write_zip's.
Status write_tar_gz(const ZipListing& listing, const fs::path& out, unsigned workers,
                    const runner::CancelToken& stop = {});

}  // namespace pl::package::zip
