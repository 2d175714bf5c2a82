// Swift packages (Package.swift).
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void swift_package(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
