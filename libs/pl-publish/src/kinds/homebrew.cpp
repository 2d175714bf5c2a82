/*
 * Accepts an artifact for a Mac unless its file name names Windows or Linux, so a name without a
 * system passes.
 */
#include "pl/publish/kinds/homebrew.hpp"

#include "pl/base/fsx.hpp"
#include "pl/detect/artifact.hpp"

namespace pl::publish::homebrew {

bool for_a_mac(const model::Artifact& artifact) {
  using detect::artifact::Os;
  auto os = detect::artifact::os_arch_of_name(fsx::file_name_text(artifact.path)).os;
  return os != Os::windows && os != Os::linux;
}

}  // namespace pl::publish::homebrew
