#include "pl/publish/kinds/command.hpp"

namespace pl::publish::command {

// Own-command destinations cannot be configured yet, so no destination needs
// a scope of its own.
Status ensure_scope(Context&, std::string_view, size_t) { return ok(); }

}  // namespace pl::publish::command
