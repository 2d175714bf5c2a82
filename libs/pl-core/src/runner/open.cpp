#include "pl/runner/open.hpp"

#include "pl/base/text.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"

namespace pl::runner {

bool is_web_address(std::string_view address) {
  address = text::trim_unicode(address);
  if (!address.starts_with("http://") && !address.starts_with("https://")) return false;
  return !text::has_unicode_space(address);
}

Status check_web_address(std::string_view address) {
  if (!is_web_address(address)) return std::unexpected(msg("Only web addresses (https://...) can be opened."));
  return {};
}

Status open_web_address(const std::string& program, std::string_view address, const std::filesystem::path& folder) {
  PL_TRY(check_web_address(address));
  PL_TRY(capture(model::CommandSpec(program, {std::string(text::trim_unicode(address))}), folder, kOpenLimit));
  return {};
}

}  // namespace pl::runner
