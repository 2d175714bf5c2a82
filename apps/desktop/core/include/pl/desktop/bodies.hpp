#pragma once
// The bodies of the commands built so far, named as in commands.def. Each
// takes the decoded call and gives its answer; the shared inputs come from
// the call's App.

#include "pl/desktop/commands.hpp"

namespace pl::desktop::body {

// The CI workflow and the files CI built (src/cmd_ci.cpp).
Answer ci_files(Call& call);
Answer ci_init(Call& call);
Answer ci_preview(Call& call);
Answer ci_status(Call& call);

// Signing and notarization settings (src/cmd_signing.cpp).
Answer code_identities(Call& call);
Answer developer_id_guide(Call& call);
Answer get_signing(Call& call);
Answer move_notary_key(Call& call);
Answer notary_store_profile(Call& call);
Answer notary_test_profile(Call& call);
Answer notary_view(Call& call);
Answer set_signing(Call& call);
Answer signing_check(Call& call);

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

// The project setup file (src/project_setup.cpp).
Answer load_project_setup(Call& call);
Answer project_setup_preview(Call& call);
Answer project_setup_status(Call& call);
Answer save_project_setup(Call& call);

// The sample (src/sample.cpp).
Answer add_sample(Call& call);
Answer allow_sample_build(Call& call);

// Products: adding, moved folders, the version (src/ship.cpp).
Answer detect_preview(Call& call);
Answer import_product(Call& call);
Answer locate_product_folder(Call& call);
Answer missing_product_folders(Call& call);
Answer set_product_version(Call& call);

}  // namespace pl::desktop::body
