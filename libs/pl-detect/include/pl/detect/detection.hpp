#pragma once
// What detection found at a path: the proposed product, its targets, the
// project files that carry its version and the notes for the person. Written
// as JSON for the front ends, never read back.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/json/path.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/model/target.hpp"

namespace pl::detect {

namespace fs = std::filesystem;

// The kind of a version file. Declaration order matters: version planning
// picks how to rewrite a file by it.
enum class VersionFormat : uint8_t {
  package_json,
  cargo_toml,
  tauri_conf,
  pubspec,
  gradle_kts,
  gradle,
  info_plist,
  xcode_project,
  py_project,
  extension_manifest,
  app_json,
  version_file,
  python_assignment,  // `__version__ = "1.2.0"` in a Python source file
};

inline constexpr std::array<std::string_view, 13> version_format_names = {
    "package_json", "cargo_toml",    "tauri_conf", "pubspec",            "gradle_kts", "gradle",
    "info_plist",   "xcode_project", "py_project", "extension_manifest", "app_json",   "version_file",
    "python_assignment"};

std::optional<VersionFormat> version_format_from_name(std::string_view word);

// One project file that carries the version.
struct VersionFile {
  std::string path;  // relative to the detected folder, "/" between components
  VersionFormat format = VersionFormat::version_file;
  std::string version;  // as written in the file, trimmed

  friend bool operator==(const VersionFile&, const VersionFile&) = default;
};

// A project file that would carry the version but cannot be read, and why
// ("it holds git's merge-conflict markers (<<<<<<< at line 3)").
struct UnreadableFile {
  std::string path;  // relative to the detected folder
  std::string why;
  friend bool operator==(const UnreadableFile&, const UnreadableFile&) = default;
};
// Whether a file of this name carries a product's version where it is a project's.
bool carries_version(std::string_view file_name);

struct Detection {
  std::string name;
  std::vector<model::Stack> stacks;     // first report order, no duplicates
  std::vector<model::Target> targets;   // unique ids
  // A release version, or an Apple marketing version of one or two fields
  // ("0.99") as the app itself shows it.
  std::optional<std::string> version;
  std::optional<std::string> bundle_id;
  std::optional<std::string> summary;
  std::optional<fs::path> icon;
  std::vector<VersionFile> version_files;
  std::vector<std::string> notes;
  std::vector<std::string> found_in;  // empty when the project sits in the folder itself
  std::optional<std::string> version_invalid;
  bool ready_made = false;
  // Version files that are there but cannot be read: the version is not known.
  std::vector<UnreadableFile> unreadable_version_files;
};

// The name and version as read from a project's files or a build, with
// their control characters taken out and a note saying so: they are shown
// everywhere as they are, and an escape or a bell would read as part of them.
void drop_control_text(Detection& d);

// Three dot-separated numbers without leading zeros, then an optional
// pre-release ("-") and build ("+") part of dot-separated identifiers.
bool is_release_version(std::string_view text);
// The release version the text most likely means ("v1.2" gives "1.2.0"); none
// when there is no safe repair.
std::optional<std::string> suggest_version(std::string_view text);
// Apple's marketing versions may have one or two numeric fields ("1.0",
// "0.99"): in an Xcode project or an Info.plist such a version stands for the
// release version with the missing fields 0 ("1.0.0", "0.99.0"). None for any
// other format or text.
std::optional<std::string> short_marketing_version(VersionFormat format, std::string_view text);
// The release version a version file's text stands for: itself, or the
// release version of a short marketing version.
std::string release_form(VersionFormat format, std::string_view text);
// A product's version read as three fields (bumps, their suggestions, release
// ordering): the product model's reading, the one owner below every library.
using model::release_form;
// The path's last component as UTF-8 (invalid bytes replaced); "Product" when
// it has none, as for "/".
std::string folder_name(const fs::path& path);
// The same, but empty when the path has no name.
std::string last_name(const fs::path& path);
// A new product from a detection; `added` is now.
model::Product product_from(std::string id, fs::path root, model::Source source, const Detection& detection);

}  // namespace pl::detect

template <>
struct pl::json::Enum<pl::detect::VersionFormat> {
  static constexpr auto names = pl::detect::version_format_names;
};

template <>
struct pl::json::Record<pl::detect::VersionFile> {
  using T = pl::detect::VersionFile;
  static constexpr std::string_view name = "VersionFile";
  static constexpr auto fields = std::make_tuple(Field<&T::path>{"path", Need::Required},
                                                 Field<&T::format>{"format", Need::Required},
                                                 Field<&T::version>{"version", Need::Required});
};

template <>
struct pl::json::Record<pl::detect::UnreadableFile> {
  using T = pl::detect::UnreadableFile;
  static constexpr std::string_view name = "UnreadableFile";
  static constexpr auto fields =
      std::make_tuple(Field<&T::path>{"path", Need::Required}, Field<&T::why>{"why", Need::Required});
};

// Every key is always written, absent values as null; version files that
// cannot be read only when there are some.
template <>
struct pl::json::Record<pl::detect::Detection> {
  using T = pl::detect::Detection;
  static constexpr std::string_view name = "Detection";
  static constexpr auto fields = std::make_tuple(
      Field<&T::name>{"name", Need::Required}, Field<&T::stacks>{"stacks", Need::Default},
      Field<&T::targets>{"targets", Need::Default},
      Field<&T::version>{"version", Need::Optional, Emit::NullIfAbsent},
      Field<&T::bundle_id>{"bundle_id", Need::Optional, Emit::NullIfAbsent},
      Field<&T::summary>{"summary", Need::Optional, Emit::NullIfAbsent},
      Field<&T::icon>{"icon", Need::Optional, Emit::NullIfAbsent},
      Field<&T::version_files>{"version_files", Need::Default}, Field<&T::notes>{"notes", Need::Default},
      Field<&T::found_in>{"found_in", Need::Default},
      Field<&T::version_invalid>{"version_invalid", Need::Optional, Emit::NullIfAbsent},
      Field<&T::ready_made>{"ready_made", Need::Default},
      Field<&T::unreadable_version_files>{"unreadable_version_files", Need::Default, Emit::OmitIfEmpty});
};
