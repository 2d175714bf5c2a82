#pragma once
// The bodies of the commands built so far, named as in commands.def. Each
// takes the decoded call and gives its answer; the shared inputs come from
// the call's App.

#include "pl/desktop/commands.hpp"

namespace pl::desktop::body {

// Shell commands (src/shell.cpp).
Answer check_for_updates(Call& call);
Answer list_products(Call& call);
Answer set_log_job(Call& call);

}  // namespace pl::desktop::body
