// Build target editing: the advice for a product without a build command.
#include "pl/flow/targets.hpp"

#include <fmt/format.h>

namespace pl::flow::targets {

std::string no_target_advice(const model::Product& product, bool for_agent) {
  if (for_agent) return fmt::format("{} has no build command yet. Add one with add_build_target (run, outputs).", product.name);
  return fmt::format(
      "{} has no build command yet. Add one: portlark target add {} --run \"<command>\" --output <folder or file>.",
      product.name, product.id);
}

}  // namespace pl::flow::targets
