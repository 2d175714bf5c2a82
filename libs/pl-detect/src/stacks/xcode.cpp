// Xcode projects.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void xcode(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
