// Python packages described by setup.py or setup.cfg.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks::extra {

void python_setup(Acc& /*acc*/, const fs::path& /*folder*/, const std::string& /*rel_dir*/, size_t /*depth*/) {}

}  // namespace pl::detect::stacks::extra
