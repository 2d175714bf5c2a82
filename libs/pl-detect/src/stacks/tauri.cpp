// Tauri apps: the src-tauri configuration, its app and bundle targets.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void tauri(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
