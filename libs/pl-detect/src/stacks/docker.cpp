// Container images (Dockerfile).
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void docker(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
