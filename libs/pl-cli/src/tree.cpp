// The `portlark` command tree: every command, argument and help text.
#include "pl/cli/tree.hpp"

#include <algorithm>
#include <cctype>

#include "pl/base/version.hpp"
#include "pl/model/host.hpp"

#include "nodes.hpp"

namespace pl::cli {

std::string Arg::long_name() const {
  std::string s = id;
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

std::string Arg::shown_value_name() const {
  if (!value_name.empty()) return value_name;
  std::string s = id;
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Arg option(std::string id, Kind kind, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.kind = kind;
  a.help = std::move(help);
  return a;
}
Arg positional(std::string id, Kind kind, std::string help) {
  Arg a = option(std::move(id), kind, std::move(help));
  a.positional = true;
  return a;
}
Arg flag(std::string id, std::string help) { return option(std::move(id), Kind::flag, std::move(help)); }

const Arg* Command::find_option(std::string_view long_name) const {
  for (const Arg& a : args)
    if (!a.positional && a.long_name() == long_name) return &a;
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view name) const {
  for (const Command& c : subcommands)
    if (c.name == name) return &c;
  return nullptr;
}

namespace {

using K = Kind;
using R = Rule::Type;

// The machine Portlark runs on, as the help names it.
std::string here() { return std::string(model::this_computer()); }

// Where a person approves, said so that "app" is never read as this program.
std::string approves_where() {
  return model::app_here() ? "in the Portlark window (portlark-desktop) or with `portlark approve` in their own terminal"
                           : "with `portlark approve` in their own terminal";
}

// What the owner check asks for, as the help says it.
std::string owner_proof() {
  return model::this_host() == model::Host::mac ? "Touch ID or your password" : "your login password";
}

Arg product() { return positional("product", K::text).req(); }
Arg json(std::string help = {}) { return flag("json", std::move(help)); }

Command cmd(std::string name, std::string description, std::vector<Arg> args, std::vector<Rule> rules = {}) {
  Command c;
  c.name = std::move(name);
  c.description = std::move(description);
  c.args = std::move(args);
  c.rules = std::move(rules);
  return c;
}

Command with_subs(Command c, SubMode mode, std::vector<Command> subs) {
  c.sub_mode = mode;
  c.subcommands = std::move(subs);
  return c;
}

// A top-level command: its word is the one of its row in commands.def.
Command node(std::string description, std::vector<Arg> args, std::vector<Rule> rules = {}) {
  return cmd({}, std::move(description), std::move(args), std::move(rules));
}

constexpr const char* kClosing =
    "Exit codes:\n"
    "  0    it worked: a build, package or release ran to the end, a request was filed, a waited-for job or request\n"
    "       succeeded (or a notarize request was approved), `ready --check` found nothing blocked\n"
    "  1    it failed: a build, package or publish failed, a request was rejected or failed, `ready --check` found\n"
    "       a blocker, or the command could not run (an unknown product, a missing file, a bad value)\n"
    "  2    `wait` ran out of time (--timeout); the argument parser also uses 2 for a mistake in the command line\n"
    "  130  stopped with Ctrl+C or a signal; the job it ran was stopped too\n"
    "\n"
    "--json prints one JSON object at the end, the same fields an agent gets from the MCP tool of that action.\n"
    "A failure is {\"success\": false, \"error\": ...} with exit code 1. Publishing and notarizing are never run\n"
    "by a script: `publish` files a request and `portlark wait <request>` waits for the person to approve it.";

// `target on`, `off` and `remove`: a product and one of its targets.
Command on_off_remove(std::string name, std::string description) {
  return cmd(std::move(name), std::move(description), {product(), positional("target", K::text).req()});
}

Arg request_id() { return positional("id", K::text).req(); }

constexpr const char* kSetHelp = "A setting as key=value (repeat for several)";
constexpr const char* kForAccount = "Store it for the account of that name (the default account when left out)";
constexpr const char* kTheAccount = "The account of that name (the default account when left out)";

}  // namespace

// One builder per top-level row of commands.def, in the order of the help.

Command add_node() {
  return node("Add a product: a folder, a ready-made build, or a GitHub repository",
              {positional("source", K::text).req(), option("branch", K::text),
               flag("anyway", "Add a folder even when nothing to build was found in it"),
               json("Print one JSON object at the end: the product, its targets")});
}

Command sample_node() {
  return node(
      "Add Portlark's sample (a small browser extension) to try the whole flow: a copy in Portlark's own "
      "data folder, a git repository with one commit. Publish it with `--to this-mac`, which needs no "
      "account",
      {option("from", K::path,
              model::this_host() == model::Host::mac
                  ? "The sample folder to copy; the one inside Portlark.app when left out"
                  : "The sample folder to copy; the one installed with portlark (share/portlark/sample) when left "
                    "out")});
}

Command list_node() {
  return node("List the products", {json()});
}

Command show_node() {
  return node("Show one product", {product(), json()});
}

Command detect_node() {
  return node("Detect what a folder is, without adding it", {positional("path", K::path).req(), json()});
}

Command build_node() {
  return node(
      "Build a product and stream the log: every target that is switched on, in order, or the one named",
      {product(), option("target", K::text, "Build only this target (its id or name)"),
       option("env", K::text, "The environment to build in (one of the product's environments)"),
       flag("task",
            "On a failure, also print the task an agent would be given (it is in `portlark ai explain <job>` too)"),
       json("Print one JSON object at the end instead of the log: success, files, diagnostics and, on a failure, "
            "the task. Several targets: the totals and each target's own report")});
}

Command target_node() {
  return with_subs(
      node("The build targets of a product. `add` gives it a build command of your own (when nothing was detected, or "
           "not the one you want); `edit` and `remove` change them",
           {positional("product", K::text), json()}),
      SubMode::optional_exclusive,
      {cmd("add",
           "Add a build command of your own. It runs without a shell (`&&` joins commands, `sh -c '...'` is the way "
           "to use pipes). A refresh of the product keeps it",
           {product(),
            option("run", K::text, "The command line, for example \"make dist\" or \"npm ci && npm run build\"").req(),
            option("output", K::text_list,
                   "Where the build leaves its files, relative to the product (repeat for several): dist, build/*.zip"),
            option("name", K::text, "A name for the target (Custom build when left out)"),
            option("folder", K::text, "A folder of the product to run in (the product folder when left out)"),
            option("platform", K::text,
                   "web, package, cli, macos, windows, linux, ios, android, api or extension; guessed from the output"),
            json()}),
       cmd("edit",
           "Change a target: its command, outputs, name, folder or platform, or switch it on or off. A detected "
           "target keeps your changes when the product is added again or relinked; where the project changes what "
           "detection finds, that is said and your change stays",
           {product(), positional("target", K::text, "Target id or name").req(), option("run", K::text),
            option("output", K::text_list, "Replaces the outputs (repeat for several)"), option("name", K::text),
            option("folder", K::text), option("platform", K::text), flag("enable"), flag("disable"), json()},
           {{R::excludes, "enable", "disable"}}),
       on_off_remove("on",
                     fmt::format("Switch a target on: Build, Package and Ship include it. Kept with the product{}. "
                                 "A target that needs another system ({}) cannot be turned on here",
                                 model::app_here() ? " (the same switch as in the app)" : "",
                                 model::this_host() == model::Host::mac ? "a Windows installer on a Mac"
                                                                        : "a Mac app on Linux")),
       on_off_remove("off",
                     "Switch a target off: Build, Package and Ship leave it out. The last target that is on stays on"),
       on_off_remove("remove",
                     "Remove a target (the project's files stay). A detected target comes back when the folder is "
                     "added again")});
}

Command ci_node() {
  return with_subs(
      node("Files from other systems: write the GitHub Actions workflow that builds the Windows and Linux files, and "
           "take the files of its run into the packages folder so a publish includes them",
           {}),
      SubMode::required,
      {cmd("init",
           model::said_on("Write .github/workflows/portlark-other-systems.yml, which builds the Windows and Linux files "
                          "on GitHub Actions (the Mac files are built on this Mac). It never replaces a different "
                          "file unless you say so, and it never runs git: you commit and push it"),
           {product(),
            option("only", K::text, "Only these jobs, comma separated: windows, windows-arm, linux, linux-arm"),
            flag("replace", "Replace a different file; the old one is kept in Portlark's library"),
            flag("print", "Print the workflow and write nothing"), json()}),
       cmd("files",
           "Download the files of the CI run for the commit this folder is on, into the packages folder. The next "
           "publish includes them. Exits 0 when files were taken (some systems may be missing), 1 when none were",
           {product(), option("run", K::u64, "Use this run (its commit must be the one this folder is on)"), json()}),
       cmd("status", "What was taken from CI last, and whether the workflow file is there. Asks nobody: no network",
           {product(), json()})});
}

Command cancel_node() {
  return node("Stop a job that is running or waiting, even one another Portlark window or terminal started",
              {positional("job", K::text).req(), json()});
}

Command relink_node() {
  return node(
      "Point a product at the new place of its folder (or ready-made file) after it was moved, renamed or "
      "deleted. Its id, history, destinations and your own build commands stay",
      {product(), positional("folder", K::path, "The folder (for a ready-made build: the file) in its new place").req(),
       flag("anyway", "Point it there even when the folder looks like another project or has nothing to build"),
       json()});
}

Command package_node() {
  return node("Package a product from its newest build (dmg, zip, tar.gz, pkg, crx-zip, aab, ...)",
              {product(),
               option("format", K::text,
                      "Format id; without it the first format " + here() + " can make. Not needed with --approval"),
               option("sign", K::text, "Signing identity (name, SHA-1 or `-` for ad hoc); the saved one when left out"),
               flag("notarize", "Notarize too (uploads to Apple, so it needs approval)"),
               option("approval", K::text, "Run an approved notarize request"),
               flag("yes", "Approve the notarize request now; you type `yes` at the prompt (needs your own terminal)"),
               json("Print one JSON object at the end instead of the log: success, files, checks and the next step")});
}

Command signing_node() {
  return node(
      "Show how a product is signed and which identities " + here() + " has; change it with the flags",
      {product(),
       option("identity", K::text,
              "Code signing identity for the app and the disk image: a name, a SHA-1, or `-` for ad hoc (" + here() +
                  " only)"),
       option("installer_identity", K::text, "Developer ID Installer identity for a PKG (a name or SHA-1; not `-`)"),
       option("entitlements", K::path, "Entitlements file for the app"),
       option("notary_profile", K::text,
              "Name of a notarytool keychain profile (made once with `xcrun notarytool store-credentials`)"),
       flag("notary_accounts_key",
            "Notarize with the App Store Connect Team key kept in Accounts (`portlark accounts set asc:key_p8 --file "
            "...`)"),
       option("notary_store", K::text,
              "Make a notarytool profile of this name (needs --apple-id and --team-id; the app-specific password is "
              "asked for at a hidden prompt or read from one line of standard input) and use it"),
       option("apple_id", K::text, "With --notary-store: the email you sign in to Apple with"),
       option("team_id", K::text,
              "With --notary-store: the 10 character Team ID (taken from the signing identity when it names one)"),
       flag("notary_test", "Ask Apple whether the saved notarytool profile signs in (read only)"),
       flag("move_notary_key", "Move a notarization key kept as a file into Accounts and notarize with it from there"),
       flag("clear", "Forget every saved signing setting (then apply the other flags)"), json()});
}

Command setup_node() {
  return node(
      "The product's setup kept in its project (.toviklabs/portlark.json): show it, save it, or take the "
      "project's",
      {product(),
       flag("save",
            "Write " + here() + "'s setup to the project file (never holds a secret). Commit the file to share it"),
       flag("load", "Replace " + here() + "'s setup with the project's file (asks you to type yes)"), json()},
      {{R::excludes, "save", "load"}});
}

Command ready_node() {
  return node("What is ready to ship and what is left",
              {product(), json(),
               flag("check", "Exit with status 1 when anything is blocked, so a script or CI can stop on it")});
}

Command update_key_node() {
  return node(
      fmt::format("Make the key that signs update feeds (kept in the {}) or show its public key. Put the public key "
                  "in the app: `plugins.updater.pubkey` in tauri.conf.json, or `SUPublicEDKey` for Sparkle",
                  model::keychain()),
      {product(), option("kind", K::text, "`tauri` or `sparkle`; a Tauri app uses tauri, any other app sparkle"),
       option("import", K::path,
              "Keep the Sparkle private key in this file (from Sparkle's `generate_keys -x`, or `--export`) as the key "
              "of this product. For a new Mac, or an app that already has a key")
           .named("FILE"),
       flag("replace",
            "With --import, when Portlark already has a key for this product: replace it. Installed copies trust the "
            "old key and refuse updates signed with another, so this needs " + owner_proof() + " and your own "
            "terminal, like --export. Back the old key up first"),
       option("export", K::path,
              "Write the Sparkle private key to this file as a backup, after " + owner_proof() + " (needs your own "
              "terminal). Never overwrites a file. Anyone with the file can sign updates for your app")
           .named("FILE"),
       json()},
      {{R::excludes, "import", "export"}, {R::needs, "replace", "import"}});
}

Command changelog_node() {
  return node("Changes since the last release, as release notes: written from the subjects of the commits since "
              "then (Portlark's own release commits left out); a hand-kept CHANGELOG.md is not read",
              {product(), option("from", K::text, "Start at this tag or commit instead of the last release"), json()});
}

Command release_node() {
  return node(
      "Bump the version, write notes and run the Ship scenario. Without --yes it only shows what would happen; with "
      "--yes you type `yes` at the prompt (needs your own terminal). Its package step also writes the bill of "
      "materials (SBOM, CycloneDX JSON: \"NAME VERSION sbom.cdx.json\") beside the first package file, and it goes "
      "with the release's files",
      {product(),
       option("bump", K::bump,
              "Which part of the version to raise: major, minor, patch, beta, alpha, or auto (what Conventional "
              "Commits ask for). Left out it is auto when the history is conventional, else patch. An empty draft an "
              "earlier run left is continued instead"),
       option("set", K::text,
              "Use this exact version (0.1.0) instead of a bump. It is also how a product with no version yet, or an "
              "invalid one, gets its first: a VERSION file is written when the project has no manifest (a tool "
              "versioned by git tags gets the annotated tag vX.Y.Z instead, a plain site keeps it in Portlark's "
              "records)"),
       flag("resume",
            "Continue the empty draft an earlier run left (it stopped before it made anything), without a bump"),
       flag("move_latest",
            "When the version is below a channel's current release at a destination (a fix on an older line), move "
            "that channel's tag (npm's latest) back to it. Without it the older version goes out under a tag of its "
            "own line (latest-1.0) and latest stays"),
       flag("yes"), json("Print one JSON object at the end: what would happen, or with --yes what the run came to")},
      {{R::excludes, "bump", "set"}, {R::excludes, "resume", "bump"}, {R::excludes, "resume", "set"}});
}

Command publish_node() {
  return node(
      "Publish to a destination. Without --yes it files a request for approval; with --yes you approve it by typing "
      "`yes` at the prompt (needs your own terminal)",
      {product(),
       option("to", K::text,
              "Destination number, kind or label. `this-mac` (" + std::string(model::this_computer_label()) +
                  ", test) needs no setup and is added when missing")
           .req()
           .allows_negative_numbers(),
       option("version", K::text),
       flag("move_latest",
            "When the version is below the channel's current release there, move the channel's tag (npm's latest) "
            "back to it; without it the older version goes out under a tag of its own line and latest stays"),
       flag("yes"),
       json("Print one JSON object at the end: the request and its plan (and, with --yes, how the publish went)")});
}

Command destinations_node() {
  return with_subs(
      node("Where a product can be published: its destinations and the suggested ones (settings filled in from its git "
           "remote and files). `add` and `remove` change the product's destinations; nothing is published",
           {positional("product", K::text), json()}),
      SubMode::optional_exclusive,
      {cmd("add",
           "Add a destination by its kind (github-releases, npm, netlify, this-mac...), as listed by `destinations "
           "<product>`. Settings come from the suggestion of that kind; --repo and --set replace them (a setting can "
           "be named by its key or its label)",
           {product(), positional("kind", K::text, "Destination kind; the top suggestion of that kind is used"),
            option("suggested", K::usize,
                   "The place of a suggestion in the list now (1 is the top one; destinations already added are "
                   "numbered from 0). It shifts after each add, so name the kind instead"),
            option("repo", K::text, "GitHub repository (owner/name) for github-releases"),
            option("set", K::text_list, kSetHelp).named("KEY=VALUE"), json()},
           {{R::excludes, "suggested", "kind"}}),
       cmd("set",
           "Change a destination: --repo and --set are merged into its settings (--set key= with no value removes the "
           "key). A setting can be named by its key (site_id) or by its label (\"Site ID\")",
           {product(), positional("destination", K::text, "Destination number, kind or label").req(),
            option("repo", K::text, "GitHub repository (owner/name)"),
            option("set", K::text_list, kSetHelp).named("KEY=VALUE"), json()}),
       cmd("remove", "Remove a destination by number, kind or label",
           {product(), positional("destination", K::text).req()}),
       cmd("test",
           "A server destination: log in with the key and say what is wrong in plain words. On the first connection "
           "it shows the server's key fingerprints; compare them with the server's own, then run it again with "
           "--trust and the fingerprint. Changes nothing on the server",
           {product(), positional("destination", K::text, "Destination number, kind or label").req(),
            option("trust", K::text,
                   "Trust the server whose key has this fingerprint (SHA256:...), as shown by the test")}),
       cmd("make-metadata",
           "Firefox: write amo-metadata.json (name, summary, categories, license) next to the product, for the first "
           "listed version. Never overwrites a file that is there. Then set it with --set amo_metadata=<path>",
           {product()})});
}

Command accounts_node() {
  return with_subs(
      node(fmt::format("The keys (store keys, tokens) stored for the destinations, by name only; `set` and `remove` "
                       "change them{}",
                       model::app_here() ? ". The same keys the app shows in Accounts" : ""),
           {json()}),
      SubMode::optional_exclusive,
      {cmd("set",
           fmt::format("Store a key. The value is read from stdin: typed at a hidden prompt in a terminal, otherwise "
                       "one line from the pipe (`{} | portlark accounts set npm:token`). It is never taken as an "
                       "argument. A key that comes as a file (asc:key_p8, play:service_account_json) is read from the "
                       "file given with --file",
                       model::clipboard_paste()),
           {positional("key", K::text,
                       "The key as a destination's needs show it, for example npm:token or amo:secret; a container "
                       "registry's token is docker: and the registry's host, as in docker:ghcr.io")
                .req(),
            option("account", K::text, kForAccount),
            option("file", K::path,
                   "Read the key from this file (the .p8 App Store Connect made, the service account .json). It must "
                   "be what the key is: a .p8 with a -----BEGIN PRIVATE KEY----- block, a service account key, up to "
                   "64 KB"),
            // Catches a secret typed on the command line so the runner can refuse it.
            positional("value", K::text_list,
                       "Refused: a value on the command line shows in the process list and the shell history")
                .hide()}),
       cmd("remove", "Remove a stored key",
           {positional("key", K::text).req(), option("account", K::text, kTheAccount)}),
       cmd("find",
           "List what a saved token can pick from, so nobody copies an id out of a dashboard: `find netlify` lists the "
           "sites, `find vercel` the projects (with their team ids), `find cloudflare` the accounts (from wrangler "
           "when it is signed in). Each line has the `--set` flags that fill a destination with it",
           {positional("service", K::text, "netlify, vercel or cloudflare").req(),
            option("account", K::text, kTheAccount)}),
       cmd("sign-in",
           "Get a store's refresh token through the browser instead of by hand: `sign-in chrome` opens Google's "
           "consent page for the Chrome Web Store and stores chrome:refresh_token. It needs chrome:client_id and "
           "chrome:client_secret (an OAuth client of type Desktop app) stored first",
           {positional("service", K::text, "The service: chrome").req(), option("account", K::text, kForAccount)})});
}

Command approvals_node() {
  return node("Requests waiting for approval", {flag("all", "Show decided requests too"), json()});
}

Command approve_node() {
  return node("Approve a request and run it: you type its id at the prompt (needs your own terminal)",
              {request_id(), json()});
}

Command reject_node() {
  return node("Reject a request", {request_id(), json()});
}

Command again_node() {
  return node(
      "File a failed publish or rollback request again (same files, version and notes, the destination as "
      "it is now). It waits for your approval like any request",
      {request_id(), json()});
}

Command wait_node() {
  return node(
      fmt::format("Wait for a job to end or a request to be decided and finished: exit 0 when it succeeded (a "
                  "notarize request: when it was approved), 1 when it failed, was cancelled or was rejected, 2 when "
                  "--timeout ran out. A request that waits for approval is waited for too: the person approves it {}",
                  approves_where()),
      {positional("id", K::text,
                  "A job id (`portlark jobs`) or a request id (`ap-...`, from `publish`, `rollback` or `approvals`)")
           .req(),
       option("timeout", K::u64, "Give up after this many seconds (exit 2). Without it, wait as long as it takes")
           .named("SECONDS"),
       json()});
}

Command releases_node() {
  return node("The releases of a product, newest first, with their state, channel and tag", {product(), json()});
}

Command rollback_node() {
  return node(
      fmt::format("File a request to go back to an earlier release (`portlark releases` lists them). Nothing is "
                  "rolled back until the person approves the request {}; `portlark wait <request>` waits for it",
                  approves_where()),
      {product(), positional("version", K::text, "The release to go back to (1.2.0 or v1.2.0)").req(), json()});
}

Command tag_prefix_node() {
  return node(
      "What the version tags of a product start with (`v` for v1.2.0). Products that share one git "
      "repository need a prefix each (`cli-v`, `app-v`), so their tags and changelogs do not mix. Shown "
      "when left out",
      {product(), positional("prefix", K::text, "The new prefix: letters, digits and . _ - / (for example cli-v)"),
       json()});
}

Command jobs_node() {
  return node("Recent jobs", {option("product", K::text), option("limit", K::usize).defaults_to(20), json()});
}

Command log_node() {
  return node("The log of a job", {positional("job", K::text).req(), option("lines", K::usize).defaults_to(2000)});
}

Command tools_node() {
  return node("The tools Portlark uses and whether they are installed", {json()});
}

Command ai_node() {
  return with_subs(node("AI helpers", {}), SubMode::required,
                   {cmd("explain", "Explain why a job failed", {positional("job", K::text).req()})});
}

Command mcp_node() {
  return node("Serve MCP on stdio for coding agents", {});
}

Command agents_node() {
  return with_subs(
      node("Your coding agents (Claude Code, Codex, Cursor...) and whether Portlark is connected to each", {json()}),
      SubMode::optional_after_own,
      {cmd("connect",
           "Connect one agent (its id from `portlark agents`), or every agent found with --all, through the suite "
           "connector",
           {positional("id", K::text), flag("all", "Every agent found on " + here()),
            flag("replace", "Replace a portlark entry you added yourself (asked about first)")},
           {{R::required_unless, "id", "all"}, {R::excludes, "id", "all"}}),
       cmd("disconnect", "Take Portlark's MCP server out of one agent; its other servers stay",
           {positional("id", K::text).req()})});
}

Command remove_node() {
  return node(
      "Remove a product and everything Portlark keeps for it (jobs, logs, requests, releases, its keys). "
      "The project's own files stay",
      {product()});
}

Command uninstall_node() {
  return node(
      std::string("Remove Portlark's own data before deleting the ") +
          (model::this_host() == model::Host::mac ? "app" : "program") +
          ": disconnect every agent, delete the built-in "
      "model, the saved keys and the history. You type `yes` at the prompt (needs your own terminal). "
      "Project folders are never touched",
      {flag("dry_run", "Only show what would be removed")});
}

namespace {

Command build_tree() {
  Command root = cmd("portlark", "Build, package, sign, publish and release your products.", {});
  root.sub_mode = SubMode::required;
  root.version = kVersion;
  root.closing = kClosing;
  auto top = [&root](const char* word, Command c) {
    c.name = word;
    root.subcommands.push_back(std::move(c));
  };
#define PL_CLI_COMMAND(name, path) top(path, name##_node());
#define PL_CLI_PLAIN(name, path) top(path, name##_node());
#define PL_CLI_GROUP(name, path) top(path, name##_node());
#include "commands.def"
  return root;
}

}  // namespace

const Command& portlark_command() {
  // Never destroyed: handlers may still read it while the process ends.
  static const Command* tree = new Command(build_tree());
  return *tree;
}

}  // namespace pl::cli
