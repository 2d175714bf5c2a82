// Publishable npm packages.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void npm_package(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
