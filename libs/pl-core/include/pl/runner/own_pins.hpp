#pragma once
// What the person approved is what runs: the files that decide what a list of
// commands does (the program when it lives in the project, files named in the
// arguments, task runners' project files, an interpreter's entry files) are
// pinned by canonical path and SHA-256 when a request is filed and compared
// again before the approved work starts. Also the private run folders under
// the store's "tmp/run" in which approved runs stage their files.
//
// Everything here is synchronous and touches only the file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/codec.hpp"
#include "pl/model/command.hpp"

namespace pl::own_pins {

namespace fs = std::filesystem;

// One pinned file: its canonical absolute path and its SHA-256 as 64 lowercase
// hexadecimal digits. Lists hold each path once, sorted by path components.
struct PinnedFile {
  std::string path;
  std::string sha256;
  bool operator==(const PinnedFile&) const = default;
};

// Files larger than this are not pinned when found through an argument, a
// runner's project files or an interpreter's folder (the program always is).
inline constexpr uintmax_t size_limit = 16 * 1024 * 1024;

// The SHA-256 of the file's contents, or the I/O error of opening or reading it.
// The one file hasher of the libraries.
Result<std::string> sha256_file(const fs::path& path);

// Judged on the program's file name (the text after its last "/").
bool is_interpreter(std::string_view program);
bool is_runner(std::string_view program);

// The pins of the commands (already filled, so relative programs are absolute).
// Files that are missing, unreadable, special, too large or outside the
// project are skipped without a word; this never fails.
std::vector<PinnedFile> pins_for(const fs::path& project, std::span<const model::CommandSpec> commands);

// Works the pins out afresh and compares them with the approved ones: nothing
// when they match, else a sentence fragment naming the first difference.
Checked<void> verify(const fs::path& project, std::span<const model::CommandSpec> commands,
                     std::span<const PinnedFile> approved);

// The pin whose path is the canonical path of an absolute (filled) program;
// the caller starts that path instead of the program text. None for a
// relative program.
std::optional<PinnedFile> pin_of_program(std::string_view program, std::span<const PinnedFile> pins);

// Whether the commands run code that lives in the project.
bool runs_project_code(const fs::path& project, std::span<const model::CommandSpec> commands,
                       std::span<const PinnedFile> pins);
// The approval plan's note on project code, none when no project code runs.
std::optional<std::string> code_note(const fs::path& project, std::span<const model::CommandSpec> commands,
                                     std::span<const PinnedFile> pins);

// The path relative to `base` when it lies inside it (also through the
// canonical form of `base`), else the whole path; invalid UTF-8 replaced.
// Call it qualified: with path arguments, an unqualified call also finds std::filesystem::relative.
std::string relative(const fs::path& base, const fs::path& path);

// Whether `path` lies in `folder`: lexically, or once the folder (and then the
// path) are canonicalised. Component-wise, so "app" does not hold "app2/x".
bool inside(const fs::path& folder, const fs::path& path);

// ---- Run folders -------------------------------------------------------------

// "{store_root}/tmp/run/{kind}-{12 hex digits}"; nothing is created.
fs::path new_run_dir(const fs::path& store_root, std::string_view kind);
// Judged on the text alone: no "..", no leading ".", the last component
// "ap-" or "rb-" and 12 hexadecimal digits, its parent ending in "tmp/run".
bool is_run_dir(const fs::path& path);

// Removes a file, a link or a folder with everything in it, making read-only
// folders writable first; never follows a link. Errors are ignored.
void remove_all(const fs::path& path);

// Owns a fresh, private run folder; dropping it removes the folder with
// everything in it (making read-only parts writable first).
class RunDir {
 public:
  // The path must pass is_run_dir and its parent must be exactly
  // "{canonical store root}/tmp/run", since the path comes back from a stored
  // request and whatever stands there is removed. Makes the parents (0777
  // less the umask), removes what stands at the path and makes the folder 0700.
  static Result<RunDir> create(const fs::path& path, const fs::path& store_root);

  RunDir(RunDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  RunDir& operator=(RunDir&& other) noexcept;
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  ~RunDir();

  const fs::path& path() const { return path_; }

 private:
  explicit RunDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Takes write permission away: a file gets 0500 when any execute bit was set,
// else 0400; a folder gets its entries done first, then 0500. Links are left
// alone; errors are ignored.
void make_read_only(const fs::path& path);

}  // namespace pl::own_pins

template <>
struct pl::json::Record<pl::own_pins::PinnedFile> {
  using T = pl::own_pins::PinnedFile;
  static constexpr std::string_view name = "PinnedFile";
  static constexpr auto fields =
      std::make_tuple(Field<&T::path>{"path", Need::Required}, Field<&T::sha256>{"sha256", Need::Required});
};
