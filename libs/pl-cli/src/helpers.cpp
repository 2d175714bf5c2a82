// Helpers shared by the build, target and publish commands and tools.
#include "pl/cli/helpers.hpp"

#include "pl/text.hpp"

namespace pl::cli {

std::string target_title(const model::Target& target) {
  const std::string_view label = model::label(target.platform);
  if (text::to_ascii_lower(target.name).find(text::to_ascii_lower(label)) != std::string::npos) return target.name;
  return target.name + " (" + std::string(label) + ")";
}

}  // namespace pl::cli
