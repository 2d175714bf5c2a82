// Go modules (go.mod).
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void go_module(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
