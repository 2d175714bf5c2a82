#include "tovik/plugin.hpp"

namespace tovik::plugin {

pl::Status serve(const detect::Env&, std::string_view, std::span<const std::string>) {
  return std::unexpected(pl::msg("tovik-connect serve is not built yet."));
}

}  // namespace tovik::plugin
