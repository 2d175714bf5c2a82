#pragma once
// Reading bundles: the "cannot read" sentence and a read-only view of a whole
// file (a mapping, never a heap copy of a plain file). Private to pl-release.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/error.hpp"

namespace pl::release_detail {

inline Error cannot_read(const std::filesystem::path& file, int errnum) {
  return msg(fmt::format("cannot read {}: {}", file.string(), io_error(errnum).display()));
}

// A read-only view of a whole file: mapped when it is a plain file, read
// into memory otherwise (pipes and devices cannot be mapped).
class FileBytes {
 public:
  static Result<FileBytes> open(const std::filesystem::path& file) {
    FileBytes fb;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(cannot_read(file, errno));
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(cannot_read(file, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(cannot_read(file, EISDIR));
    if (S_ISREG(st.st_mode)) {
      fb.size_ = static_cast<size_t>(st.st_size);
      if (fb.size_ == 0) return fb;
      void* p = ::mmap(nullptr, fb.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) return std::unexpected(cannot_read(file, errno));
      ::madvise(p, fb.size_, MADV_SEQUENTIAL);
      fb.map_ = static_cast<const uint8_t*>(p);
      return fb;
    }
    uint8_t chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(cannot_read(file, errno));
      if (n == 0) break;
      fb.heap_.insert(fb.heap_.end(), chunk, chunk + n);
    }
    fb.size_ = fb.heap_.size();
    return fb;
  }
  FileBytes(FileBytes&& o) noexcept : map_(o.map_), size_(o.size_), heap_(std::move(o.heap_)) { o.map_ = nullptr; }
  FileBytes& operator=(FileBytes&&) = delete;
  ~FileBytes() {
    if (map_ != nullptr) ::munmap(const_cast<uint8_t*>(map_), size_);
  }
  crypto::Bytes bytes() const { return {map_ != nullptr ? map_ : heap_.data(), size_}; }

 private:
  FileBytes() = default;
  const uint8_t* map_ = nullptr;
  size_t size_ = 0;
  std::vector<uint8_t> heap_;
};

}  // namespace pl::release_detail
