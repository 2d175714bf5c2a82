#pragma once
// Produced files and publish destinations of a product.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "pl/json/record.hpp"
#include "pl/json/path.hpp"
#include "pl/model/platform.hpp"

namespace pl::model {

// One file that a build, packaging run, CI collection or Ship run produced.
struct Artifact {
  std::filesystem::path path;
  std::string kind;  // a short word chosen by the maker, such as "zip" or "pkg"
  Platform platform = Platform::mac_o_s;
  uint64_t size = 0;
  std::optional<std::string> sha256;  // 64 lowercase hex digits when computed

  friend bool operator==(const Artifact&, const Artifact&) = default;
};

// Fails with "path contains invalid UTF-8 characters" when the path cannot be
// stored as JSON text (the writers would put U+FFFD in its place); writers of
// stored documents check before writing.
Status check_path(const std::filesystem::path& p);
Status check_paths(const Artifact& a);

// One place a product is published to, as the person set it up.
struct DestinationConfig {
  std::string kind;   // kebab case, such as "github-releases"
  std::string label;
  std::map<std::string, std::string> settings;  // keys belong to the destination kind
  std::string environment;                      // a product environment's name; empty for none
  Channel channel = Channel::stable;

  friend bool operator==(const DestinationConfig&, const DestinationConfig&) = default;
};

}  // namespace pl::model

template <>
struct pl::json::Record<pl::model::Artifact> {
  using T = pl::model::Artifact;
  static constexpr std::string_view name = "Artifact";
  static constexpr auto fields = std::make_tuple(
      Field<&T::path>{"path", Need::Required}, Field<&T::kind>{"kind", Need::Required},
      Field<&T::platform>{"platform", Need::Required}, Field<&T::size>{"size", Need::Required},
      Field<&T::sha256>{"sha256", Need::Optional, Emit::NullIfAbsent, true});
};

// Defaults included, every member is written.
template <>
struct pl::json::Record<pl::model::DestinationConfig> {
  using T = pl::model::DestinationConfig;
  static constexpr std::string_view name = "DestinationConfig";
  static constexpr auto fields = std::make_tuple(
      Field<&T::kind>{"kind", Need::Required}, Field<&T::label>{"label", Need::Required},
      Field<&T::settings>{"settings", Need::Default}, Field<&T::environment>{"environment", Need::Default},
      Field<&T::channel>{"channel", Need::Default});
};
