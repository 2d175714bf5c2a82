// Rust crates and Cargo workspaces.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void rust(Acc& /*acc*/, const fs::path& /*folder*/, const std::string& /*rel_dir*/, size_t /*depth*/) {}

}  // namespace pl::detect::stacks
