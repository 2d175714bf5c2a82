#pragma once
// Reading the files that are signed whole: the "cannot read" sentence, a
// streamed read and a read into memory. Plain files only, never a mapping: a
// file that shrinks while it is read is an error naming it, not a SIGBUS, and
// a pipe or a device is refused instead of blocking or reading without end.
// Private to pl-release.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "pl/base/crypto.hpp"
#include "pl/base/error.hpp"
#include "pl/base/fsx.hpp"

namespace pl::release_detail {

// The most a signature that needs the whole message reads into memory: 4 GiB.
inline constexpr uint64_t kWholeFileLimit = uint64_t{4} << 30;
// Files are read in pieces of this size.
inline constexpr size_t kReadSize = 65536;

Error cannot_read(const std::filesystem::path& file, int errnum);

// Feeds a plain file to `feed` piece by piece; a file that changes while it
// is read fails with a sentence naming it.
Status stream_file(const std::filesystem::path& file, const std::function<void(crypto::Bytes)>& feed);

// A plain file read whole into memory. Sign its bytes, then ask `unchanged`:
// a file written to after the read fails it, so no signature of a file that
// was still changing is handed out.
class WholeFile {
 public:
  // "{path} is too large to sign whole ({size} bytes; the limit is {limit})."
  // above `limit`.
  static Result<WholeFile> read(const std::filesystem::path& file, uint64_t limit = kWholeFileLimit);
  crypto::Bytes bytes() const { return {data_.get(), size_}; }
  Status unchanged() const;

 private:
  WholeFile() = default;
  std::filesystem::path path_;
  fsx::File file_;
  struct stat stat_ {};
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace pl::release_detail
