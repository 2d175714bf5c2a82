#pragma once
// The connection record "connect.json", the connection lock, the digests the
// record keeps, and snapshots of the files a connection may change.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/base/fsx.hpp"

namespace tovik::connect {

namespace fs = std::filesystem;

// An agent that connect has connected.
struct Linked {
  bool plugin = false;
  std::vector<std::string> files;
  std::string version;
};

// A file that connect has changed or created.
struct Saved {
  std::optional<std::string> before;  // none: the file did not exist
  std::string after;                  // digest of the content after our latest change
  bool changed = false;
  std::vector<std::string> made;      // folders made for the file, deepest first
};

// Paths compared component by component, so a/b comes before a-b.
struct PathOrder {
  bool operator()(const std::string& a, const std::string& b) const { return fs::path(a) < fs::path(b); }
};

struct Record {
  std::map<std::string, Linked> agents;
  std::map<std::string, Saved, PathOrder> files;
  // Off a Mac: the Portlark program connect found, for the serve entry of the
  // plug-in's connector copy, which has no Portlark beside it.
  std::optional<std::string> portlark;
};

// The state folder under the home folder.
fs::path state_dir(const fs::path& home);
pl::Result<Record> load(const fs::path& home);
// The record kept in a state folder itself; an empty one when there is none.
pl::Result<Record> load_from(const fs::path& state);
// The record read from JSON text; the message says what is damaged.
pl::Result<Record> from_text(std::string_view text);
// The record as it is written: two-space indent, no final line feed.
std::string to_text(const Record& record);
pl::Status save(const fs::path& home, const Record& record);

// The held connection lock: the open lock file; dropping it releases the lock.
using Lock = pl::fsx::File;
pl::Result<Lock> lock(const fs::path& home);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string hash(std::string_view bytes);

// Every file under the folder, links followed, each folder listed once.
std::vector<fs::path> tree(const fs::path& folder);
// The missing ancestors of the path, deepest first.
std::vector<fs::path> missing_dirs(const fs::path& path);
// The path's text followed by the suffix.
fs::path beside(const fs::path& path, std::string_view suffix);

// Files as they were before a connection step, to report and undo its changes.
struct Shot {
  struct Entry {
    fs::path path;
    std::optional<std::string> content;
    unsigned mode = 0644;
    std::vector<fs::path> made;
  };
  std::vector<Entry> entries;
  std::vector<fs::path> watched;
  std::vector<fs::path> seen;

  static pl::Result<Shot> of(std::vector<fs::path> paths);
  static Shot watching(Shot shot, std::vector<fs::path> folders);
  static std::vector<std::string> changed(const Shot& shot);
  static void put_back(const std::vector<Entry>& entries);
};

}  // namespace tovik::connect
