#pragma once
// The bodies of the commands built so far, named as in commands.def. Each
// takes the decoded call and gives its answer; the shared inputs come from
// the call's App.

#include "pl/desktop/commands.hpp"

namespace pl::desktop::body {

// Coding agents: the connector's list, connecting, opening an agent on a
// product (src/cmd_agents.cpp).
Answer agent_connect(Call& call);
Answer agent_detect(Call& call);
Answer agent_disconnect(Call& call);
Answer agent_launch_info(Call& call);
Answer agent_models(Call& call);
Answer agent_open(Call& call);
Answer agent_statuses(Call& call);
Answer launch_preview(Call& call);

// The command-line install and MCP snippets (src/cmd_cli.cpp).
Answer cli_install(Call& call);
Answer cli_status(Call& call);
Answer mcp_snippet(Call& call);

// Shell commands (src/shell.cpp).
Answer check_for_updates(Call& call);
Answer list_products(Call& call);
Answer set_log_job(Call& call);

// Settings (src/settings.cpp).
Answer get_settings(Call& call);
Answer set_settings(Call& call);

// Products, jobs and approvals (src/shell_cmds.cpp).
Answer cancel_job(Call& call);
Answer job_log(Call& call);
Answer list_approvals(Call& call);
Answer list_jobs(Call& call);
Answer remove_product(Call& call);

// Secrets (src/secret_cmds.cpp).
Answer delete_secret(Call& call);
Answer inspect_credential_file(Call& call);
Answer plain_values(Call& call);
Answer secret_accounts(Call& call);
Answer set_secret(Call& call);
Answer set_secret_from_file(Call& call);

// Tools, sign-ins, key checks and recovery notes (src/shell.cpp).
Answer check_key(Call& call);
Answer recovery_notes(Call& call);
Answer tool_logins(Call& call);
Answer tool_statuses(Call& call);

// Opening addresses and showing files (src/opener.cpp).
Answer open_url(Call& call);
Answer reveal_in_finder(Call& call);

}  // namespace pl::desktop::body
