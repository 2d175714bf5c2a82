// TOML project files as JSON values, so recognisers look values up the same
// way in both.
#include "pl/json/toml.hpp"

#include <fmt/format.h>

#include "pl/detect/stacks/guard.hpp"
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
  auto doc = json::from_toml(*text);
  if (!doc) {
    unreadable(path, fmt::format("it is not TOML ({})", doc.error().display()));
    return std::nullopt;
  }
  return std::move(*doc);
}

}  // namespace pl::detect::stacks
