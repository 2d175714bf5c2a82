#pragma once
// The licences of the packages a project ships: npm packages installed in its
// node_modules folders and crates named in its Cargo.lock files, read only
// from files already on this machine, with the rows that need a look flagged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pl::package::licences {

namespace fs = std::filesystem;

struct DependencyLicence {
  std::string name;
  std::string ecosystem;  // npm or cargo
  std::optional<std::string> version;
  std::optional<std::string> licence;
  std::optional<std::string> note;  // why the row needs attention
  bool flagged = false;
  bool missing = false;  // the crate's sources are not on this machine
};

// The note of a declared licence, or none when it needs no look.
std::optional<std::string> classify(std::optional<std::string_view> licence);
// A row; without a note, the note is classify(licence). Flagged exactly when
// it has a note.
DependencyLicence entry(std::string_view name, std::optional<std::string_view> version, std::string_view ecosystem,
                        std::optional<std::string_view> licence, std::optional<std::string_view> note);

// The rows with the crate sources in `crates` (one folder per registry);
// without it, npm rows only. Flagged rows first. Never fails.
std::vector<DependencyLicence> licence_report_with(const fs::path& root, const std::optional<fs::path>& crates);
// The same with the crate sources Cargo keeps under the home folder.
std::vector<DependencyLicence> licence_report(const fs::path& root);

}  // namespace pl::package::licences
