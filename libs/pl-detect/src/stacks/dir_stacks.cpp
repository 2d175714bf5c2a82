// Further stacks: Hugo, Jekyll, Ruby gems, Gradle and Maven libraries, CMake, .NET, Deno.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks::extra {

void dir_stacks(Acc& /*acc*/, const fs::path& /*folder*/, const std::string& /*rel_dir*/, size_t /*depth*/) {}

}  // namespace pl::detect::stacks::extra
