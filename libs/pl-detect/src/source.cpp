// What the person asked to add, as typed.
#include <cstdlib>

#include "pl/detect/source.hpp"

namespace pl::detect::source {

fs::path expand_home(std::string_view text) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return fs::path(text);
  if (text == "~") return fs::path(home);
  if (text.starts_with("~/")) return fs::path(home) / text.substr(2);
  return fs::path(text);
}

}  // namespace pl::detect::source
