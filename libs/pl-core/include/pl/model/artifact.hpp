#pragma once
// Produced files and publish destinations of a product.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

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
