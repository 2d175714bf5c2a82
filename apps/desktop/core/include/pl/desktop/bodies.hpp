#pragma once
// The bodies of the commands built so far, named as in commands.def. Each
// takes the decoded call and gives its answer; the shared inputs come from
// the call's App.

#include "pl/desktop/commands.hpp"

namespace pl::desktop::body {

// Setup aids of destination kinds, the account pickers and npm's website
// (src/cmd_adapters.cpp).
Answer account_choices(Call& call);
Answer apple_setup_steps(Call& call);
Answer destination_requirements(Call& call);
Answer make_amo_metadata(Call& call);
Answer npm_website(Call& call);
Answer server_test_connection(Call& call);
Answer server_trust_host(Call& call);

// The Google sign-in (src/cmd_chrome.cpp).
Answer chrome_sign_in(Call& call);
Answer chrome_sign_in_cancel(Call& call);

// The CI workflow and the files CI built (src/cmd_ci.cpp).
Answer ci_files(Call& call);
Answer ci_init(Call& call);
Answer ci_preview(Call& call);
Answer ci_status(Call& call);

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

// The app family: assets and store icons, the guide, sibling apps, their
// manifest and registry, and removing what Portlark left (src/cmd_family.cpp).
Answer check_store_images(Call& call);
Answer ecosystem_registry(Call& call);
Answer guide_open(Call& call);
Answer guide_reopen(Call& call);
Answer guide_update(Call& call);
Answer list_assets(Call& call);
Answer make_store_icons(Call& call);
Answer open_sibling(Call& call);
Answer portlark_data(Call& call);
Answer ramplark_import(Call& call);
Answer ramplark_summary(Call& call);
Answer remove_portlark_data(Call& call);
Answer sample_copy_to_remove(Call& call);
Answer showlark_import(Call& call);
Answer showlark_projects(Call& call);
Answer write_tovik_manifest(Call& call);

// Approved rollbacks started by id (src/cmd_flow.cpp).
Answer run_rollback(Call& call);

// The Ship steps, readiness, the Ship run and release preparation (src/cmd_flow.cpp).
Answer get_scenario(Call& call);
Answer prepare_release(Call& call);
Answer readiness(Call& call);
Answer run_scenario(Call& call);

// Saved releases, bumps and the change log (src/cmd_release.cpp).
Answer bump_preview(Call& call);
Answer changelog(Call& call);
Answer compare_releases(Call& call);
Answer list_releases(Call& call);
Answer save_release(Call& call);

// Rollback previews and requests (src/cmd_release.cpp).
Answer rollback_plan(Call& call);
Answer rollback_preview(Call& call);

// Update feeds, feed health checks and updater keys (src/cmd_release.cpp).
Answer health_check(Call& call);
Answer health_history(Call& call);
Answer import_tauri_key(Call& call);
Answer sparkle_public_key(Call& call);
Answer tauri_key_status(Call& call);
Answer tauri_public_key(Call& call);
Answer write_feed(Call& call);

// Problem reports and the crash status (src/cmd_report.cpp).
Answer crash_status(Call& call);
Answer report_draft(Call& call);
Answer report_post(Call& call);
Answer report_preview(Call& call);

// The sample (src/cmd_sample.cpp).
Answer add_sample(Call& call);
Answer allow_sample_build(Call& call);

// The project setup file (src/cmd_setup.cpp).
Answer load_project_setup(Call& call);
Answer load_project_setup_preview(Call& call);
Answer project_setup_preview(Call& call);
Answer project_setup_status(Call& call);
Answer save_project_setup(Call& call);

// Approval decisions; products: adding, moved folders, the version;
// destinations and publish requests (src/cmd_ship.cpp).
Answer decide_approval(Call& call);
Answer destination_suggestions(Call& call);
Answer destinations(Call& call);
Answer detect_preview(Call& call);
Answer import_product(Call& call);
Answer locate_product_folder(Call& call);
Answer missing_product_folders(Call& call);
Answer publish_history(Call& call);
Answer publish_prefill(Call& call);
Answer remove_destination(Call& call);
Answer request_again(Call& call);
Answer request_publish(Call& call);
Answer save_destination(Call& call);
Answer set_product_version(Call& call);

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

// AI settings, texts, model lists and the built-in model (src/cmd_eco.cpp).
Answer ai_check(Call& call);
Answer ai_local_servers(Call& call);
Answer ai_models(Call& call);
Answer ai_presets(Call& call);
Answer ai_statuses(Call& call);
Answer explain_failure(Call& call);
Answer get_ai_settings(Call& call);
Answer local_model_cancel(Call& call);
Answer local_model_delete(Call& call);
Answer local_model_download(Call& call);
Answer local_model_status(Call& call);
Answer polish_changelog(Call& call);
Answer set_ai_settings(Call& call);
Answer store_copy(Call& call);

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
Answer secret_dates(Call& call);
Answer secret_refusals(Call& call);
Answer set_secret(Call& call);
Answer set_secret_from_file(Call& call);

// Tools, sign-ins, key checks and recovery notes (src/shell.cpp).
Answer check_key(Call& call);
Answer recovery_notes(Call& call);
// What the page says about this machine: its places and programs by their
// names here, and whether it notarizes.
Answer host_facts(Call& call);
Answer tool_logins(Call& call);
Answer tool_statuses(Call& call);

// Opening addresses and showing files (src/opener.cpp).
Answer open_url(Call& call);
Answer reveal_in_finder(Call& call);

// Disk-image layouts, icons and signing identities (src/ship_images.cpp).
Answer dmg_preview(Call& call);
Answer dmg_templates(Call& call);
Answer get_dmg_layout(Call& call);
Answer icon_source(Call& call);
Answer make_icon_set(Call& call);
Answer product_icon(Call& call);
Answer save_dmg_layout(Call& call);
Answer signing_identities(Call& call);

// Packaging runs, notarize requests, checks and the bill of materials (src/ship_package.cpp).
Answer compliance(Call& call);
Answer package_formats(Call& call);
Answer request_notarize(Call& call);
Answer start_package(Call& call);
Answer write_sbom(Call& call);

// Build targets and builds (src/ship_targets.cpp).
Answer build_targets(Call& call);
Answer delete_build_target(Call& call);
Answer save_build_commands(Call& call);
Answer save_build_target(Call& call);
Answer save_new_build_target(Call& call);
Answer save_target_enabled(Call& call);
Answer start_build(Call& call);

}  // namespace pl::desktop::body
