// Browser extensions (manifest.json with manifest_version).
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void extension(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
