#pragma once
// The store is the person's alone: its folders are made 0700 and the files
// the store's writers make 0600, so other accounts on the machine read
// neither the library, the approval requests nor the job logs. A store made
// before (folders 755, files 644 as the umask gave them) is closed the first
// time it is opened.

#include <filesystem>

#include "pl/base/error.hpp"

namespace pl::store {

namespace fs = std::filesystem;

// Mode bits of the store's own folders and files.
inline constexpr unsigned kPrivateFolder = 0700;
inline constexpr unsigned kPrivateFile = 0600;

// Creates the folder and any missing ancestors, each 0700; folders already
// there keep their modes.
Status create_private_dirs(const fs::path& dir);

// When the store root lets anyone but its owner in, takes group and other
// access off the root and off everything below it (links are not followed;
// the owner's own bits stay, so scripts stay runnable). A root that is
// private already costs one look.
void close_store(const fs::path& root);

}  // namespace pl::store
