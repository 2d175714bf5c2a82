// Custom builds from a package.json build script or a Makefile, after the walk.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks::extra {

void custom_builds(Acc& /*acc*/) {}

}  // namespace pl::detect::stacks::extra
