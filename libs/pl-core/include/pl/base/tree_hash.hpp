#pragma once
// The digest of a folder with everything in it, read on every core.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pl/base/error.hpp"

namespace pl::tree_hash {

// The SHA-256, as 64 lowercase hexadecimal digits, of one stream that holds,
// folder by folder in depth-first order and each folder's entries sorted by
// their raw bytes: an entry's path relative to the folder (invalid UTF-8
// replaced), then "\0dir\0" followed by the folder's own entries, "\0link\0"
// and the link's target (not followed), or "\0file\0" and the file's SHA-256
// in hexadecimal, and a line feed. Independent of where the folder lies and of
// dates. A pipe, socket or device inside fails the call ("cannot read {path}:
// not a regular file"), as does any entry or folder that cannot be read, the
// first in that order; there is no partial digest.
Result<std::string> sha256_dir(const std::filesystem::path& path);

// One file of the folder as its digest takes it: its path inside the folder
// as the stream names it (parts joined by "/"), its SHA-256 and its size in bytes.
struct File {
  std::string path;
  std::string sha256;
  uint64_t size = 0;
  friend bool operator==(const File&, const File&) = default;
};
// sha256_dir, with every file the digest covers in the stream's order.
Result<std::string> sha256_dir(const std::filesystem::path& path, std::vector<File>& files);

}  // namespace pl::tree_hash
