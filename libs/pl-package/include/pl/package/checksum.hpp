#pragma once
// Checksum files: "SHA256SUMS" beside the packages, one line per file ("{hex
// digest}  {file name}"), sorted by name as bytes. Runs that share a folder
// merge their lines into it: each replaces the lines of its own files and
// keeps the others.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/artifact.hpp"

namespace pl::package::checksum {

namespace fs = std::filesystem;

inline constexpr std::string_view kFileName = "SHA256SUMS";

// The file's SHA-256 as 64 lowercase hexadecimal digits; "cannot read {path}:
// {why}" when its bytes cannot be read (a folder, a pipe, a missing file).
Result<std::string> sha256_file(const fs::path& path);

// Merges the artifacts' lines into the checksum file: `path` joined with
// "SHA256SUMS" when it is a folder, else `path` itself. An artifact's digest
// is its `sha256` when it carries one, else its file's. An existing file that
// is not a plain UTF-8 file counts as empty; its lines without two spaces are
// dropped. Merges of one file take turns on a lock of its folder, and an empty
// ".SHA256SUMS.lock" earlier merges left there goes. Answers the checksum file's path;
// nothing is written when an artifact path has no file name ("not a file:
// {path}") or a file cannot be read.
Result<fs::path> write_checksums(const std::vector<model::Artifact>& artifacts, const fs::path& path);

}  // namespace pl::package::checksum
