// Cloudflare Workers (wrangler configuration).
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

void worker(Acc& /*acc*/, const Dir& /*dir*/) {}

}  // namespace pl::detect::stacks
