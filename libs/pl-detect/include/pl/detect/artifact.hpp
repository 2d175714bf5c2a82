#pragma once
// Built files: what kind of finished file or folder a path is and for which
// platform, which system and processor a file name speaks of, the facts of an
// app bundle's Info.plist, sizes, the file and folder digests, and the
// warnings about a ready-made build just added.
//
// Nothing here changes the disk, and only the warnings run a program. The recognisers never fail:
// what cannot be read counts as unknown (none, false or 0). Only the digests
// report errors.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/base/tree_hash.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/platform.hpp"
#include "pl/runner/own_pins.hpp"

namespace pl::detect::artifact {

namespace fs = std::filesystem;

// The operating system a file name speaks of.
enum class Os : uint8_t { windows, linux, mac_o_s };
inline constexpr std::array<std::string_view, 3> os_names = {"windows", "linux", "mac_o_s"};

// The processor a file name speaks of.
enum class Arch : uint8_t { x64, arm64, universal, x86 };
inline constexpr std::array<std::string_view, 4> arch_names = {"x64", "arm64", "universal", "x86"};

struct OsArch {
  std::optional<Os> os;
  std::optional<Arch> arch;
  friend bool operator==(const OsArch&, const OsArch&) = default;
};

// What an app bundle's Info.plist says about it.
struct AppInfo {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> bundle_id;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

// The string values of a property-list dictionary by key; values of other
// types are left out, so asking for them gives none.
class PlistDict {
 public:
  std::optional<std::string_view> string(std::string_view key) const;
  void set(std::string key, std::string value) { strings_.insert_or_assign(std::move(key), std::move(value)); }

 private:
  std::map<std::string, std::string, std::less<>> strings_;
};

// The kind and platform of a built file or folder, with its size and no digest;
// none when the path is missing or nothing known. The path is kept as given.
std::optional<model::Artifact> identify_artifact(const fs::path& path);

// Why a file a build made as a command-line program is none: an `ar` archive
// (a compiled library, such as what `go build` writes for a package that is
// not `main`), or a file that cannot be run (no execute permission, or no
// executable format: ELF, Mach-O, PE, or a "#!" script). None for a program,
// a folder, or a file whose name says what else it is (an archive, a package).
enum class NotProgram : uint8_t { archive, not_executable };
std::optional<NotProgram> not_a_program(const fs::path& path);

// The system and processor named in a file name (any case).
OsArch os_arch_of_name(std::string_view name);

// The platform a ZIP archive's name tells; the name must already be lower case.
std::optional<model::Platform> zip_name_platform(std::string_view lower_name);
// The platform the names inside a ZIP archive tell. Reads only the end of the
// file and its central directory, never the compressed data.
std::optional<model::Platform> zip_contents_platform(const fs::path& path);
// Whether the archive's name or its contents tell its platform.
bool zip_platform_known(const fs::path& path);

// macOS for a bundle with "Contents", iOS for one with "Info.plist" at its top.
model::Platform app_platform(const fs::path& bundle);

// The Info.plist of an app bundle, of an archive folder or of a folder holding
// one, when it is a property list (XML or binary) whose top is a dictionary.
std::optional<PlistDict> info_plist(const fs::path& path);
// The top dictionary of a property list (XML or binary; a plain file of at
// most 8 MiB, links followed) in the list's own key order: strings, booleans,
// integers, reals, arrays and dictionaries as themselves, dates as RFC 3339
// text, data as base64. None when the file cannot be read, does not parse or
// its top is no dictionary.
std::optional<json::Object> plist_dict(const fs::path& file);
// The same for property-list bytes another program printed (at most 8 MiB).
std::optional<json::Object> plist_bytes_dict(std::string_view bytes);
// One property-list file (XML or binary, a regular file of at most 8 MiB)
// whose top is a dictionary.
std::optional<PlistDict> plist_file(const fs::path& file);
// A string value, trimmed; none when empty or missing.
std::optional<std::string> app_plist_string(const fs::path& path, std::string_view key);
AppInfo app_info(const fs::path& path);
// "CFBundleVersion", none while it still holds a build-setting reference ("$").
std::optional<std::string> app_build(const fs::path& path);
// The update-feed public key ("SUPublicEDKey").
std::optional<std::string> app_update_key(const fs::path& path);

// What to tell the person after adding a ready-made build, on the path as they
// gave it: a ZIP whose platform cannot be told, a disk image macOS cannot open
// (this runs hdiutil and waits for it).
std::vector<std::string> artifact_warnings(const fs::path& path);

// The byte length of a file (following links), or for a folder the sum of the
// regular files below it (links not followed); 0 when it cannot be read.
uint64_t size_of(const fs::path& path);
// "512 bytes", "12 KB", "1.5 MB", "2.0 GB" (powers of 1,024).
std::string human_size(uint64_t bytes);

// The digest of a file's contents: the project's one file hasher.
using own_pins::sha256_file;
// The digest of a folder with everything in it, on every core (tree_hash.hpp).
using tree_hash::sha256_dir;

}  // namespace pl::detect::artifact

template <>
struct pl::json::Enum<pl::detect::artifact::Os> {
  static constexpr auto names = pl::detect::artifact::os_names;
};
template <>
struct pl::json::Enum<pl::detect::artifact::Arch> {
  static constexpr auto names = pl::detect::artifact::arch_names;
};
template <>
struct pl::json::Record<pl::detect::artifact::OsArch> {
  using T = pl::detect::artifact::OsArch;
  static constexpr std::string_view name = "OsArch";
  static constexpr auto fields = std::make_tuple(Field<&T::os>{"os", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::arch>{"arch", Need::Optional, Emit::NullIfAbsent});
};
template <>
struct pl::json::Record<pl::detect::artifact::AppInfo> {
  using T = pl::detect::artifact::AppInfo;
  static constexpr std::string_view name = "AppInfo";
  static constexpr auto fields = std::make_tuple(Field<&T::name>{"name", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::version>{"version", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::bundle_id>{"bundle_id", Need::Optional, Emit::NullIfAbsent});
};
