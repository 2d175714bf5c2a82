#pragma once
// The recognisers' module: the accumulator, the shared helpers and the
// package managers, and directory recognition.
#include "pl/detect/stacks/acc.hpp"      // IWYU pragma: export
#include "pl/detect/stacks/helpers.hpp"  // IWYU pragma: export
#include "pl/detect/stacks/pm.hpp"       // IWYU pragma: export
#include "pl/detect/stacks/dir.hpp"      // IWYU pragma: export
#include "pl/detect/stacks/apple.hpp"    // IWYU pragma: export
