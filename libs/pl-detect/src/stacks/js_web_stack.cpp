// Further web tools: Create React App, Angular, Vue CLI, Gatsby, Docusaurus, webpack.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks::extra {

bool js_web_stack(Acc& /*acc*/, const fs::path& /*folder*/, const std::string& /*rel_dir*/, size_t /*depth*/,
                  const json::Value& /*pkg*/) {
  return false;
}

}  // namespace pl::detect::stacks::extra
