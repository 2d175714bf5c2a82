// Electron apps.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void electron(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
