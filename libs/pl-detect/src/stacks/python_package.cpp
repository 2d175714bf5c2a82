// Python packages described by pyproject.toml.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void python_package(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
