// TOML project files as JSON values, so recognisers look values up the same
// way in both.
#include "pl/json/toml.hpp"

#include "pl/detect/stacks/helpers.hpp"

namespace pl::detect::stacks {

std::optional<json::Value> parse_toml(std::string_view text) {
  auto doc = json::from_toml(text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::optional<json::Value> read_toml(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  return parse_toml(*text);
}

}  // namespace pl::detect::stacks
