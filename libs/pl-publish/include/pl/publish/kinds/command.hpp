#pragma once
// The kind that runs the person's own publish commands: what the rest of
// publishing asks of it.

#include <cstddef>
#include <string_view>

#include "pl/base/error.hpp"

namespace pl {
class Context;
}

namespace pl::publish::command {

// Gives an own-command destination its own secret scope when it has none
// yet; nothing for every other destination.
Status ensure_scope(Context& ctx, std::string_view product_id, size_t index);

}  // namespace pl::publish::command
