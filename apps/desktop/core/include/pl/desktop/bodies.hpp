#pragma once
// The bodies of the commands built so far, named as in commands.def. Each
// takes the decoded call and gives its answer; the shared inputs come from
// the call's App.

#include "pl/desktop/commands.hpp"

namespace pl::desktop::body {

// Approved rollbacks started by id (src/cmd_flow.cpp).
Answer run_rollback(Call& call);

// The Ship steps, readiness, the Ship run and release preparation (src/cmd_flow.cpp).
Answer get_scenario(Call& call);
Answer prepare_release(Call& call);
Answer readiness(Call& call);
Answer run_scenario(Call& call);

// Rollback previews and requests (src/cmd_release.cpp).
Answer rollback_plan(Call& call);
Answer rollback_preview(Call& call);

// Saved releases, bumps and the change log (src/cmd_release.cpp).
Answer bump_preview(Call& call);
Answer changelog(Call& call);
Answer compare_releases(Call& call);
Answer list_releases(Call& call);
Answer save_release(Call& call);

// Approval decisions (src/cmd_ship.cpp).
Answer decide_approval(Call& call);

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
