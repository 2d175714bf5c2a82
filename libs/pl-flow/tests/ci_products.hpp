#pragma once
// Small products for the CI tests: a name, stacks and targets are all the
// plan and the workflow look at.
#include <initializer_list>
#include <string>
#include <vector>

#include "pl/model/product.hpp"

namespace ci_test {

namespace model = pl::model;

inline model::CommandSpec cmd(std::string program, std::vector<std::string> args, std::string cwd = "") {
  model::CommandSpec c(std::move(program), std::move(args));
  c.cwd = std::move(cwd);
  return c;
}

inline model::Target target(std::string id, model::Platform platform, std::vector<model::CommandSpec> build = {},
                            std::vector<std::string> outputs = {}, model::Stack stack = model::Stack::xcode) {
  model::Target t;
  t.id = id;
  t.name = std::move(id);
  t.platform = platform;
  t.stack = std::move(stack);
  t.build = std::move(build);
  t.outputs = std::move(outputs);
  return t;
}

inline model::Product product(std::string id, std::string name, std::vector<model::Stack> stacks,
                              std::vector<model::Target> targets = {}) {
  model::Product p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.stacks = std::move(stacks);
  p.targets = std::move(targets);
  return p;
}

// The command-line tool Atlas: a Rust crate with a "cli" target.
inline model::Product atlas() {
  return product("atlas", "Atlas", {model::Stack::rust_crate},
                 {target("cli", model::Platform::cli, {cmd("cargo", {"build", "--release"})}, {"target/release/atlas"})});
}

}  // namespace ci_test
