// React Native and Expo apps.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void react_native(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
