// Express and other Node servers.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks::extra {

void node_server(Acc& /*acc*/, const std::string& /*rel_dir*/, size_t /*depth*/, const json::Value& /*pkg*/) {}

}  // namespace pl::detect::stacks::extra
