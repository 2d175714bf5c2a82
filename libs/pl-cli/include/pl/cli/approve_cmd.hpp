#pragma once
// `portlark approve`: one waiting request approved at the person's own
// terminal with the owner check, then its work started and followed.

#include <string_view>

#include "pl/cli/owner_auth.hpp"
#include "pl/context.hpp"
#include "pl/error.hpp"

namespace pl::cli {

// The command with the given owner check (the program passes PamOwnerAuth):
// the exit status, or the error the program prints.
Result<int> approve_request(Context& ctx, std::string_view id, bool json, OwnerAuth& auth);

}  // namespace pl::cli
