#pragma once
// Which system the program inside an archive is built for, read from the
// program's own first bytes (ELF for Linux, Mach-O for macOS, MZ for
// Windows), where its file name says nothing: a tarball packaged on a Linux
// machine is named like one packaged on a Mac.

#include <filesystem>
#include <optional>

#include "pl/detect/artifact.hpp"

namespace pl::package {

// The system of the first program found in a ZIP or gzip-compressed tar
// archive: its entries in their order, files with an execute bit (or, in a
// ZIP without Unix modes, any file), read only as far as their first bytes.
// None when the file is neither archive, cannot be read, or holds no program
// of a known system within its first 10,000 entries or 512 MiB.
std::optional<detect::artifact::Os> program_system(const std::filesystem::path& archive);

}  // namespace pl::package
