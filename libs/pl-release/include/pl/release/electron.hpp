#pragma once
// electron-updater feeds: the text of a "latest*.yml" file, and where an
// Electron app's electron-builder configuration says it asks for updates.
// Nothing here writes files or opens connections.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pl/base/crypto.hpp"

namespace pl::release::electron {

namespace fs = std::filesystem;

// GitHub's public web host, the one `github_slug` looks for.
inline constexpr std::string_view github_host = "github.com";

// The publish setting of one configuration source, before it is interpreted.
struct Fields {
  std::string provider;
  std::optional<std::string> url;
  std::optional<std::string> owner;
  std::optional<std::string> repo;
  friend bool operator==(const Fields&, const Fields&) = default;
};

// Where the app asks for updates.
struct ElectronPublish {
  struct Generic {
    std::string url;
    friend bool operator==(const Generic&, const Generic&) = default;
  };
  struct GitHub {
    std::string owner;
    std::string repo;
    friend bool operator==(const GitHub&, const GitHub&) = default;
  };
  // A provider not read further ("s3", or "github" without owner and repository).
  struct Other {
    std::string provider;
    friend bool operator==(const Other&, const Other&) = default;
  };
  std::variant<Generic, GitHub, Other> value;
  friend bool operator==(const ElectronPublish&, const ElectronPublish&) = default;
};

// One downloadable file of a feed.
struct FeedFile {
  std::string url;     // as the feed shows it: the file's name or its full address
  std::string sha512;  // from sha512_base64
  uint64_t size = 0;
};

// The publish setting of the project: "electron-builder.json", ".yml",
// ".yaml", then package.json's build.publish; the first source that gives one
// wins. None when no source sets a usable one or a generic provider has no url.
std::optional<ElectronPublish> electron_publish(const fs::path& project);

// Owner and repository from a GitHub address, "github:owner/repo" or a bare
// "owner/repo".
std::optional<std::pair<std::string, std::string>> github_slug(std::string_view text);

// A provider word: trimmed, quotes stripped; ASCII letters, digits and "-" only.
std::optional<std::string> word(std::string_view text);
// The text as a YAML scalar: plain when that reads back as the same string,
// else single-quoted.
std::string scalar(std::string_view text);
// The feed text, lines ended by "\n".
std::string electron_latest_yml(std::string_view version, const std::vector<FeedFile>& files,
                                std::string_view release_date);

using crypto::sha512_base64;

// The readers behind electron_publish, for tests and fuzzing.
// The "publish:" setting of an electron-builder YAML file, by a line reader
// that reads only a "publish:" line at the start of a line and the block below it.
std::optional<Fields> yaml_fields(std::string_view text);
// The GitHub owner and repository of the origin remote in a ".git/config" text.
std::optional<std::pair<std::string, std::string>> git_config_origin(std::string_view text);

}  // namespace pl::release::electron

namespace pl::release {
using electron::electron_latest_yml;
using electron::electron_publish;
using electron::ElectronPublish;
using electron::github_slug;
}  // namespace pl::release
