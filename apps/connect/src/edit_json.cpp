// The JSON editor is built on its own; until then JSON files are refused untouched.
#include "tovik/config.hpp"

namespace tovik::config {

pl::Result<std::string> edit_json(std::string_view, std::string_view, std::string_view, const Wanted&) {
  return std::unexpected(pl::msg("cannot be edited by this build of the connector yet"));
}

pl::Result<std::string> edit_toml(std::string_view, std::string_view, std::string_view, const Wanted&) {
  return std::unexpected(pl::msg("cannot be edited by this build of the connector yet"));
}

}  // namespace tovik::config
