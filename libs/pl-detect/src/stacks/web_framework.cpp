// Web frameworks: Next.js, SvelteKit, Nuxt, Remix, Astro and Vite.
#include "pl/detect/stacks/dir.hpp"

namespace pl::detect::stacks {

bool web_framework(Acc& /*acc*/, const Dir& /*dir*/) { return false; }

}  // namespace pl::detect::stacks
