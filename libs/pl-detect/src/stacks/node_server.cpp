// Express and other Node servers: a stack and a note, no target.
#include "pl/detect/stacks/dir.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "web.hpp"

namespace pl::detect::stacks::extra {

void node_server(Acc& acc, const std::string& rel_dir, size_t depth, const json::Value& pkg) {
  if (!has_dep(pkg, "express")) return;
  web::facts(acc, rel_dir, depth, pkg, model::Stack::other_named("Express"));
  if (!web::has_build_script(pkg))
    acc.note(
        "This is a Node server (Express). It runs as a program, so there is nothing to build into a file unless you "
        "compile it. Add a build command if you do.");
}

}  // namespace pl::detect::stacks::extra
