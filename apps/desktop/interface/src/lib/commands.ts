// Written by scripts/commands.mjs from apps/desktop/core/commands.def: do not edit.
// One function per command; arguments by their camelCase names, with the interface's defaults.
import { call } from "./client";

export const accountChoices = <T = unknown>(a: { service: string; account: string }) =>
  call<T>("account_choices", { service: a.service, account: a.account }, "async");
export const addSample = <T = unknown>() => call<T>("add_sample", undefined, "async");
export const agentConnect = <T = unknown>(a: { agent?: string | null; replace?: boolean } = {}) =>
  call<T>("agent_connect", { ...(a.agent == null ? {} : { agent: a.agent }), replace: a.replace ?? false }, "async");
export const agentDetect = <T = unknown>() => call<T>("agent_detect", undefined, "async");
export const agentDisconnect = <T = unknown>(a: { agent: string }) =>
  call<T>("agent_disconnect", { agent: a.agent }, "async");
export const agentLaunchInfo = <T = unknown>(a: { agent: string }) =>
  call<T>("agent_launch_info", { agent: a.agent }, "window");
export const agentModels = <T = unknown>(a: { agent: string }) =>
  call<T>("agent_models", { agent: a.agent }, "async");
export const agentOpen = <T = unknown>(a: { agent: string; productId: string; prompt?: string | null; options?: unknown | null }) =>
  call<T>("agent_open", { agent: a.agent, productId: a.productId, prompt: a.prompt ?? null, options: a.options ?? null }, "async");
export const agentStatuses = <T = unknown>() => call<T>("agent_statuses", undefined, "async");
export const aiCheck = <T = unknown>(a: { provider: unknown }) =>
  call<T>("ai_check", { provider: a.provider }, "async");
export const aiLocalServers = <T = unknown>() => call<T>("ai_local_servers", undefined, "async");
export const aiModels = <T = unknown>(a: { kind: unknown; refresh?: boolean | null }) =>
  call<T>("ai_models", { kind: a.kind, refresh: a.refresh ?? false }, "async");
export const aiPresets = <T = unknown>() => call<T>("ai_presets", undefined, "window");
export const aiStatuses = <T = unknown>() => call<T>("ai_statuses", undefined, "async");
export const allowSampleBuild = <T = unknown>(a: { productId: string }) =>
  call<T>("allow_sample_build", { productId: a.productId }, "async");
export const appVersion = <T = unknown>() => call<T>("app_version", undefined, "window");
export const appleSetupSteps = <T = unknown>(a: { kind: string }) =>
  call<T>("apple_setup_steps", { kind: a.kind }, "window");
export const buildTargets = <T = unknown>(a: { productId: string }) =>
  call<T>("build_targets", { productId: a.productId }, "blocking");
export const bumpPreview = <T = unknown>(a: { productId: string }) =>
  call<T>("bump_preview", { productId: a.productId }, "async");
export const cancelJob = <T = unknown>(a: { id: string }) =>
  call<T>("cancel_job", { id: a.id }, "window");
export const changelog = <T = unknown>(a: { productId: string; version: string }) =>
  call<T>("changelog", { productId: a.productId, version: a.version }, "async");
export const checkForUpdates = <T = unknown>() => call<T>("check_for_updates", undefined, "window");
export const checkKey = <T = unknown>(a: { account: string }) =>
  call<T>("check_key", { account: a.account }, "async");
export const checkStoreImages = <T = unknown>(a: { paths: string[]; store: string }) =>
  call<T>("check_store_images", { paths: a.paths, store: a.store }, "blocking");
export const chromeSignIn = <T = unknown>(a: { account: string }) =>
  call<T>("chrome_sign_in", { account: a.account }, "async");
export const chromeSignInCancel = <T = unknown>() => call<T>("chrome_sign_in_cancel", undefined, "window");
export const ciFiles = <T = unknown>(a: { productId: string; run?: number | null }) =>
  call<T>("ci_files", { productId: a.productId, run: a.run ?? null }, "window");
export const ciInit = <T = unknown>(a: { productId: string; only?: string[] | null; replace: boolean }) =>
  call<T>("ci_init", { productId: a.productId, only: a.only ?? null, replace: a.replace }, "async");
export const ciPreview = <T = unknown>(a: { productId: string; only?: string[] | null }) =>
  call<T>("ci_preview", { productId: a.productId, only: a.only ?? null }, "async");
export const ciStatus = <T = unknown>(a: { productId: string }) =>
  call<T>("ci_status", { productId: a.productId }, "window");
export const cliInstall = <T = unknown>() => call<T>("cli_install", undefined, "blocking");
export const cliStatus = <T = unknown>() => call<T>("cli_status", undefined, "blocking");
export const codeIdentities = <T = unknown>() => call<T>("code_identities", undefined, "async");
export const compareReleases = <T = unknown>(a: { productId: string; a: string; b: string }) =>
  call<T>("compare_releases", { productId: a.productId, a: a.a, b: a.b }, "window");
export const compliance = <T = unknown>(a: { productId: string }) =>
  call<T>("compliance", { productId: a.productId }, "blocking");
export const crashStatus = <T = unknown>() => call<T>("crash_status", undefined, "window");
export const decideApproval = <T = unknown>(a: { id: string; approve: boolean; shown?: string | null }) =>
  call<T>("decide_approval", { id: a.id, approve: a.approve, shown: a.shown ?? null }, "async");
export const deleteBuildTarget = <T = unknown>(a: { productId: string; targetId: string }) =>
  call<T>("delete_build_target", { productId: a.productId, targetId: a.targetId }, "window");
export const deleteSecret = <T = unknown>(a: { account: string }) =>
  call<T>("delete_secret", { account: a.account }, "blocking");
export const destinationRequirements = <T = unknown>(a: { config: unknown }) =>
  call<T>("destination_requirements", { config: a.config }, "window");
export const destinationSuggestions = <T = unknown>(a: { productId: string }) =>
  call<T>("destination_suggestions", { productId: a.productId }, "async");
export const destinations = <T = unknown>(a: { productId: string }) =>
  call<T>("destinations", { productId: a.productId }, "async");
export const detectPreview = <T = unknown>(a: { path: string }) =>
  call<T>("detect_preview", { path: a.path }, "blocking");
export const developerIdGuide = <T = unknown>() => call<T>("developer_id_guide", undefined, "window");
export const dialogOpen = <T = unknown>(a: { directory?: boolean | null; multiple?: boolean | null; title?: string | null; filters?: unknown | null } = {}) =>
  call<T>("dialog_open", { directory: a.directory ?? null, multiple: a.multiple ?? null, title: a.title ?? null, filters: a.filters ?? null }, "window");
export const dmgPreview = <T = unknown>(a: { layout: unknown }) =>
  call<T>("dmg_preview", { layout: a.layout }, "blocking");
export const dmgTemplates = <T = unknown>() => call<T>("dmg_templates", undefined, "blocking");
export const ecosystemRegistry = <T = unknown>() => call<T>("ecosystem_registry", undefined, "window");
export const eventReady = <T = unknown>() => call<T>("event_ready", undefined, "window");
export const explainFailure = <T = unknown>(a: { jobId: string }) =>
  call<T>("explain_failure", { jobId: a.jobId }, "async");
export const getAiSettings = <T = unknown>() => call<T>("get_ai_settings", undefined, "window");
export const getDmgLayout = <T = unknown>(a: { productId: string }) =>
  call<T>("get_dmg_layout", { productId: a.productId }, "window");
export const getScenario = <T = unknown>(a: { productId: string }) =>
  call<T>("get_scenario", { productId: a.productId }, "window");
export const getSettings = <T = unknown>() => call<T>("get_settings", undefined, "window");
export const getSigning = <T = unknown>(a: { productId: string }) =>
  call<T>("get_signing", { productId: a.productId }, "window");
export const guideOpen = <T = unknown>(a: { welcomed: boolean }) =>
  call<T>("guide_open", { welcomed: a.welcomed }, "window");
export const guideReopen = <T = unknown>() => call<T>("guide_reopen", undefined, "window");
export const guideUpdate = <T = unknown>(a: { step?: string | null; value?: string | null; state?: string | null } = {}) =>
  call<T>("guide_update", { step: a.step ?? null, value: a.value ?? null, state: a.state ?? null }, "window");
export const healthCheck = <T = unknown>(a: { productId: string; kind: string; url: string }) =>
  call<T>("health_check", { productId: a.productId, kind: a.kind, url: a.url }, "async");
export const healthHistory = <T = unknown>(a: { productId: string }) =>
  call<T>("health_history", { productId: a.productId }, "window");
export const hostFacts = <T = unknown>() => call<T>("host_facts", undefined, "window");
export const iconSource = <T = unknown>(a: { productId: string }) =>
  call<T>("icon_source", { productId: a.productId }, "blocking");
export const importProduct = <T = unknown>(a: { input: unknown }) =>
  call<T>("import_product", { input: a.input }, "async");
export const importTauriKey = <T = unknown>(a: { productId: string; path: string; password: string }) =>
  call<T>("import_tauri_key", { productId: a.productId, path: a.path, password: a.password }, "blocking");
export const inspectCredentialFile = <T = unknown>(a: { account: string; path: string }) =>
  call<T>("inspect_credential_file", { account: a.account, path: a.path }, "blocking");
export const jobLog = <T = unknown>(a: { id: string; max?: number | null }) =>
  call<T>("job_log", { id: a.id, max: a.max ?? 5000 }, "blocking");
export const launchPreview = <T = unknown>(a: { agent: string; productId: string; prompt?: string | null; options?: unknown | null }) =>
  call<T>("launch_preview", { agent: a.agent, productId: a.productId, prompt: a.prompt ?? null, options: a.options ?? null }, "window");
export const listApprovals = <T = unknown>(a: { onlyPending?: boolean | null } = {}) =>
  call<T>("list_approvals", { onlyPending: a.onlyPending ?? true }, "blocking");
export const listAssets = <T = unknown>(a: { productId: string }) =>
  call<T>("list_assets", { productId: a.productId }, "blocking");
export const listJobs = <T = unknown>(a: { productId?: string | null; limit?: number | null } = {}) =>
  call<T>("list_jobs", { productId: a.productId ?? null, limit: a.limit ?? 200 }, "blocking");
export const listProducts = <T = unknown>() => call<T>("list_products", undefined, "window");
export const listReleases = <T = unknown>(a: { productId: string }) =>
  call<T>("list_releases", { productId: a.productId }, "window");
export const loadProjectSetup = <T = unknown>(a: { productId: string; told?: unknown | null }) =>
  call<T>("load_project_setup", { productId: a.productId, told: a.told ?? null }, "blocking");
export const loadProjectSetupPreview = <T = unknown>(a: { productId: string }) =>
  call<T>("load_project_setup_preview", { productId: a.productId }, "blocking");
export const localModelCancel = <T = unknown>() => call<T>("local_model_cancel", undefined, "window");
export const localModelDelete = <T = unknown>() => call<T>("local_model_delete", undefined, "window");
export const localModelDownload = <T = unknown>() => call<T>("local_model_download", undefined, "async");
export const localModelStatus = <T = unknown>() => call<T>("local_model_status", undefined, "window");
export const locateProductFolder = <T = unknown>(a: { productId: string; path: string }) =>
  call<T>("locate_product_folder", { productId: a.productId, path: a.path }, "blocking");
export const makeAmoMetadata = <T = unknown>(a: { productId: string }) =>
  call<T>("make_amo_metadata", { productId: a.productId }, "window");
export const makeIconSet = <T = unknown>(a: { productId: string; source?: string | null }) =>
  call<T>("make_icon_set", { productId: a.productId, source: a.source ?? null }, "async");
export const makeStoreIcons = <T = unknown>(a: { productId: string; source: string }) =>
  call<T>("make_store_icons", { productId: a.productId, source: a.source }, "async");
export const mcpSnippet = <T = unknown>() => call<T>("mcp_snippet", undefined, "blocking");
export const missingProductFolders = <T = unknown>() => call<T>("missing_product_folders", undefined, "blocking");
export const moveNotaryKey = <T = unknown>(a: { productId: string }) =>
  call<T>("move_notary_key", { productId: a.productId }, "blocking");
export const notaryStoreProfile = <T = unknown>(a: { productId: string; name: string; appleId: string; teamId: string; password: string }) =>
  call<T>("notary_store_profile", { productId: a.productId, name: a.name, appleId: a.appleId, teamId: a.teamId, password: a.password }, "async");
export const notaryTestProfile = <T = unknown>(a: { profile: string }) =>
  call<T>("notary_test_profile", { profile: a.profile }, "async");
export const notaryView = <T = unknown>(a: { productId: string }) =>
  call<T>("notary_view", { productId: a.productId }, "blocking");
export const npmWebsite = <T = unknown>() => call<T>("npm_website", undefined, "blocking");
export const openSibling = <T = unknown>(a: { app: string }) =>
  call<T>("open_sibling", { app: a.app }, "async");
export const openUrl = <T = unknown>(a: { url: string }) =>
  call<T>("open_url", { url: a.url }, "async");
export const packageFormats = <T = unknown>(a: { productId: string }) =>
  call<T>("package_formats", { productId: a.productId }, "window");
export const plainValues = <T = unknown>(a: { accounts: string[] }) =>
  call<T>("plain_values", { accounts: a.accounts }, "blocking");
export const polishChangelog = <T = unknown>(a: { markdown: string }) =>
  call<T>("polish_changelog", { markdown: a.markdown }, "async");
export const portlarkData = <T = unknown>() => call<T>("portlark_data", undefined, "async");
export const prepareRelease = <T = unknown>(a: { productId: string; bump: unknown; preview: boolean }) =>
  call<T>("prepare_release", { productId: a.productId, bump: a.bump, preview: a.preview }, "async");
export const productIcon = <T = unknown>(a: { productId: string }) =>
  call<T>("product_icon", { productId: a.productId }, "blocking");
export const projectSetupPreview = <T = unknown>(a: { path: string }) =>
  call<T>("project_setup_preview", { path: a.path }, "blocking");
export const projectSetupStatus = <T = unknown>(a: { productId: string }) =>
  call<T>("project_setup_status", { productId: a.productId }, "blocking");
export const publishHistory = <T = unknown>(a: { productId: string }) =>
  call<T>("publish_history", { productId: a.productId }, "window");
export const publishPrefill = <T = unknown>(a: { productId: string }) =>
  call<T>("publish_prefill", { productId: a.productId }, "async");
export const ramplarkImport = <T = unknown>(a: { productId: string; path: string }) =>
  call<T>("ramplark_import", { productId: a.productId, path: a.path }, "window");
export const ramplarkSummary = <T = unknown>(a: { productId: string }) =>
  call<T>("ramplark_summary", { productId: a.productId }, "window");
export const readiness = <T = unknown>(a: { productId: string }) =>
  call<T>("readiness", { productId: a.productId }, "async");
export const recoveryNotes = <T = unknown>() => call<T>("recovery_notes", undefined, "async");
export const removeDestination = <T = unknown>(a: { productId: string; index: number }) =>
  call<T>("remove_destination", { productId: a.productId, index: a.index }, "window");
export const removePortlarkData = <T = unknown>(a: { part: unknown }) =>
  call<T>("remove_portlark_data", { part: a.part }, "async");
export const removeProduct = <T = unknown>(a: { id: string }) =>
  call<T>("remove_product", { id: a.id }, "window");
export const reportDraft = <T = unknown>(a: { report: unknown }) =>
  call<T>("report_draft", { report: a.report }, "async");
export const reportPost = <T = unknown>(a: { report: unknown }) =>
  call<T>("report_post", { report: a.report }, "async");
export const reportPreview = <T = unknown>(a: { draft: unknown }) =>
  call<T>("report_preview", { draft: a.draft }, "async");
export const requestAgain = <T = unknown>(a: { id: string }) =>
  call<T>("request_again", { id: a.id }, "async");
export const requestNotarize = <T = unknown>(a: { productId: string; request: unknown }) =>
  call<T>("request_notarize", { productId: a.productId, request: a.request }, "async");
export const requestPublish = <T = unknown>(a: { productId: string; destIndex: number; version: string; notes: string; moveLatest?: boolean | null }) =>
  call<T>("request_publish", { productId: a.productId, destIndex: a.destIndex, version: a.version, notes: a.notes, moveLatest: a.moveLatest ?? null }, "async");
export const revealInFinder = <T = unknown>(a: { path: string }) =>
  call<T>("reveal_in_finder", { path: a.path }, "async");
export const rollbackPlan = <T = unknown>(a: { productId: string; to: string }) =>
  call<T>("rollback_plan", { productId: a.productId, to: a.to }, "window");
export const rollbackPreview = <T = unknown>(a: { productId: string; to: string }) =>
  call<T>("rollback_preview", { productId: a.productId, to: a.to }, "window");
export const runRollback = <T = unknown>(a: { approvalId: string }) =>
  call<T>("run_rollback", { approvalId: a.approvalId }, "window");
export const runScenario = <T = unknown>(a: { productId: string; version?: string | null; channel?: unknown | null }) =>
  call<T>("run_scenario", { productId: a.productId, version: a.version ?? null, channel: a.channel ?? null }, "async");
export const sampleCopyToRemove = <T = unknown>(a: { productId: string }) =>
  call<T>("sample_copy_to_remove", { productId: a.productId }, "window");
export const saveBuildCommands = <T = unknown>(a: { productId: string; targetId: string; commands: unknown }) =>
  call<T>("save_build_commands", { productId: a.productId, targetId: a.targetId, commands: a.commands }, "window");
export const saveBuildTarget = <T = unknown>(a: { productId: string; targetId: string; form: unknown }) =>
  call<T>("save_build_target", { productId: a.productId, targetId: a.targetId, form: a.form }, "window");
export const saveDestination = <T = unknown>(a: { productId: string; index?: number | null; config: unknown }) =>
  call<T>("save_destination", { productId: a.productId, index: a.index ?? null, config: a.config }, "window");
export const saveDmgLayout = <T = unknown>(a: { productId: string; layout: unknown }) =>
  call<T>("save_dmg_layout", { productId: a.productId, layout: a.layout }, "window");
export const saveNewBuildTarget = <T = unknown>(a: { productId: string; form: unknown }) =>
  call<T>("save_new_build_target", { productId: a.productId, form: a.form }, "window");
export const saveProjectSetup = <T = unknown>(a: { productId: string }) =>
  call<T>("save_project_setup", { productId: a.productId }, "blocking");
export const saveRelease = <T = unknown>(a: { productId: string; version: string; channel: unknown; notes: string }) =>
  call<T>("save_release", { productId: a.productId, version: a.version, channel: a.channel, notes: a.notes }, "window");
export const saveTargetEnabled = <T = unknown>(a: { productId: string; targetId: string; enabled: boolean }) =>
  call<T>("save_target_enabled", { productId: a.productId, targetId: a.targetId, enabled: a.enabled }, "window");
export const secretAccounts = <T = unknown>() => call<T>("secret_accounts", undefined, "blocking");
export const secretDates = <T = unknown>() => call<T>("secret_dates", undefined, "blocking");
export const secretRefusals = <T = unknown>() => call<T>("secret_refusals", undefined, "blocking");
export const serverTestConnection = <T = unknown>(a: { config: unknown }) =>
  call<T>("server_test_connection", { config: a.config }, "async");
export const serverTrustHost = <T = unknown>(a: { config: unknown; fingerprint: string }) =>
  call<T>("server_trust_host", { config: a.config, fingerprint: a.fingerprint }, "async");
export const setAiSettings = <T = unknown>(a: { settings: unknown }) =>
  call<T>("set_ai_settings", { settings: a.settings }, "window");
export const setLogJob = <T = unknown>(a: { jobId?: string | null } = {}) =>
  call<T>("set_log_job", { jobId: a.jobId ?? null }, "window");
export const setProductVersion = <T = unknown>(a: { productId: string; version: string }) =>
  call<T>("set_product_version", { productId: a.productId, version: a.version }, "async");
export const setSecret = <T = unknown>(a: { account: string; value: string }) =>
  call<T>("set_secret", { account: a.account, value: a.value }, "blocking");
export const setSecretFromFile = <T = unknown>(a: { account: string; path: string }) =>
  call<T>("set_secret_from_file", { account: a.account, path: a.path }, "blocking");
export const setSettings = <T = unknown>(a: { settings: unknown }) =>
  call<T>("set_settings", { settings: a.settings }, "window");
export const setSigning = <T = unknown>(a: { productId: string; settings: unknown }) =>
  call<T>("set_signing", { productId: a.productId, settings: a.settings }, "window");
export const showlarkImport = <T = unknown>(a: { productId: string; dir: string }) =>
  call<T>("showlark_import", { productId: a.productId, dir: a.dir }, "blocking");
export const showlarkProjects = <T = unknown>() => call<T>("showlark_projects", undefined, "blocking");
export const signingCheck = <T = unknown>(a: { identity?: string | null } = {}) =>
  call<T>("signing_check", { identity: a.identity ?? null }, "async");
export const signingIdentities = <T = unknown>() => call<T>("signing_identities", undefined, "async");
export const sparklePublicKey = <T = unknown>(a: { productId: string }) =>
  call<T>("sparkle_public_key", { productId: a.productId }, "blocking");
export const startBuild = <T = unknown>(a: { productId: string; targetId: string; env?: string | null }) =>
  call<T>("start_build", { productId: a.productId, targetId: a.targetId, env: a.env ?? null }, "async");
export const startPackage = <T = unknown>(a: { productId: string; request: unknown }) =>
  call<T>("start_package", { productId: a.productId, request: a.request }, "async");
export const storeCopy = <T = unknown>(a: { productId: string; store: string }) =>
  call<T>("store_copy", { productId: a.productId, store: a.store }, "async");
export const tauriKeyStatus = <T = unknown>(a: { productId: string }) =>
  call<T>("tauri_key_status", { productId: a.productId }, "blocking");
export const tauriPublicKey = <T = unknown>(a: { productId: string }) =>
  call<T>("tauri_public_key", { productId: a.productId }, "blocking");
export const toolLogins = <T = unknown>() => call<T>("tool_logins", undefined, "async");
export const toolStatuses = <T = unknown>() => call<T>("tool_statuses", undefined, "blocking");
export const windowSetTheme = <T = unknown>(a: { theme?: string | null } = {}) =>
  call<T>("window_set_theme", { theme: a.theme ?? null }, "window");
export const windowStartDragging = <T = unknown>() => call<T>("window_start_dragging", undefined, "window");
export const writeFeed = <T = unknown>(a: { productId: string; version: string; kind: string; baseUrl: string }) =>
  call<T>("write_feed", { productId: a.productId, version: a.version, kind: a.kind, baseUrl: a.baseUrl }, "blocking");
export const writeSbom = <T = unknown>(a: { productId: string }) =>
  call<T>("write_sbom", { productId: a.productId }, "blocking");
export const writeTovikManifest = <T = unknown>(a: { productId: string }) =>
  call<T>("write_tovik_manifest", { productId: a.productId }, "window");
