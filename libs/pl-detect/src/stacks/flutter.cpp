// Flutter apps: pubspec.yaml and the platform folders it claims.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void flutter(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
