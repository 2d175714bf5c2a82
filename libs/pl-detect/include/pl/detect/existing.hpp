#pragma once
// The release settings a project's own files already name (module
// `existing`): GoReleaser, electron-builder, Tauri and fastlane files up to
// five folders below the project, read offline. Each value keeps the file and
// key it came from. Nothing is written, no program runs, nothing fails.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/json/codec.hpp"
#include "pl/json/value.hpp"

namespace pl::detect::existing {

namespace fs = std::filesystem;

// One value and where it came from: "{relative path} ({key})".
struct Found {
  std::string value;
  std::string origin;
  friend bool operator==(const Found&, const Found&) = default;
};

// Every single value comes from the first file and entry that gives it.
struct ExistingSetup {
  std::vector<Found> endpoints;    // Tauri updater addresses, no repeats, in reading order
  std::vector<std::string> notes;  // one per configuration file that did not read as YAML
  std::optional<Found> github;     // owner/name
  std::optional<Found> update_url;
  std::optional<Found> bucket;
  std::optional<Found> tap;        // owner/name of a Homebrew tap
  std::optional<Found> app_identifier;
  std::optional<Found> team_id;
  std::optional<Found> apple_id;
  friend bool operator==(const ExistingSetup&, const ExistingSetup&) = default;
};

// Each configuration file is read up to this size.
inline constexpr uint64_t kConfigFileLimit = 1'048'576;
// How far below the project folder configuration files are looked for.
inline constexpr size_t kWalkDepth = 5;
// Limits of one YAML document.
inline constexpr size_t kYamlMaxDepth = 64;
inline constexpr size_t kYamlMaxEvents = 100'000;

ExistingSetup existing_setup(const fs::path& root);

// The first document of a YAML file as a JSON value (objects in file order);
// on a YAML problem a note "{} was not read: {}" goes to setup and nothing is
// given. A file that cannot be read, or holds no document, gives nothing silently.
std::optional<json::Value> read_yaml(const fs::path& root, const fs::path& path, ExistingSetup& setup);

// What a YAML text holds: its first document's value, or the reason it was
// refused ("it uses YAML aliases", ...). Neither for a text without a document.
struct YamlRead {
  std::optional<json::Value> value;
  std::optional<std::string> problem;
};
// How plain scalars are read: by the YAML core schema (numbers, booleans,
// null), or kept as the text they are written with (only null stays null).
enum class Scalars : uint8_t { core, text };
YamlRead parse_yaml(std::string_view text, Scalars scalars = Scalars::core);

// The `publish` setting of an electron-builder configuration; label is the
// file's relative path.
void electron_publish(const json::Value& config, std::string_view label, ExistingSetup& setup);

// "{owner}/{name}" when both are plain and only ASCII letters, digits, "-", "_" and ".".
std::optional<std::string> repo_name(std::optional<std::string_view> owner, std::optional<std::string_view> name);
// The trimmed text unless empty, a template ("{{", "${") or more than one line.
std::optional<std::string> plain(std::optional<std::string_view> text);
// path below root as text with "/" separators; the whole path when not below root.
std::string rel(const fs::path& root, const fs::path& path);

}  // namespace pl::detect::existing

template <>
struct pl::json::Record<pl::detect::existing::Found> {
  using T = pl::detect::existing::Found;
  static constexpr std::string_view name = "Found";
  static constexpr auto fields =
      std::make_tuple(Field<&T::value>{"value", Need::Required}, Field<&T::origin>{"origin", Need::Required});
};

template <>
struct pl::json::Record<pl::detect::existing::ExistingSetup> {
  using T = pl::detect::existing::ExistingSetup;
  static constexpr std::string_view name = "ExistingSetup";
  static constexpr auto fields = std::make_tuple(
      Field<&T::endpoints>{"endpoints", Need::Default}, Field<&T::notes>{"notes", Need::Default},
      Field<&T::github>{"github", Need::Optional, Emit::NullIfAbsent},
      Field<&T::update_url>{"update_url", Need::Optional, Emit::NullIfAbsent},
      Field<&T::bucket>{"bucket", Need::Optional, Emit::NullIfAbsent},
      Field<&T::tap>{"tap", Need::Optional, Emit::NullIfAbsent},
      Field<&T::app_identifier>{"app_identifier", Need::Optional, Emit::NullIfAbsent},
      Field<&T::team_id>{"team_id", Need::Optional, Emit::NullIfAbsent},
      Field<&T::apple_id>{"apple_id", Need::Optional, Emit::NullIfAbsent});
};
