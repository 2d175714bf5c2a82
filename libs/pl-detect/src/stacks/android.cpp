// Native Android projects (Gradle with an application module).
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void android(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
