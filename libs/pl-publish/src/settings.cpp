#include "pl/publish/settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/registry.hpp"
#include "pl/model/host.hpp"

namespace pl::publish::settings {

namespace {

struct Further {
  std::string_view kind;
  std::string_view key;
  std::string_view label;
  std::string help;

  Further(std::string_view kind, std::string_view key, std::string_view label, std::string_view help)
      : kind(kind), key(key), label(label), help(help) {}
};

// Asks npm for its default only when this help is read, never for the rest of the table.
std::string npm_registry_help() {
  auto registry = hosts::npm_public_registry();
  return fmt::format("Another npm registry address. {} when empty.", registry ? *registry : "npm's default");
}

// Help texts several kinds share.
constexpr std::string_view kSubfolderHelp =
    "The folder inside the product to run the command in, when the project is not at the top. The "
    "product folder when empty.";
constexpr std::string_view kTagPrefixHelp =
    "Put before the version to make the tag, e.g. v gives v1.2.0. v when empty.";
constexpr std::string_view kTagPrefixMatchHelp = "Must match the GitHub Releases destination, e.g. v. v when empty.";
constexpr std::string_view kBundleIdHelp =
    "The app's identifier, e.g. com.example.app. Read from the product when empty.";
constexpr std::string_view kApplePlatformHelp =
    "ios, macos or appletvos. macos for a .pkg or Mac App Store, ios otherwise.";
constexpr std::string_view kAppleBuildNumberHelp =
    "Every upload needs a new one. The built app's build number when empty (Portlark raises it with "
    "each new version), else the version.";
constexpr std::string_view kAppleUploaderHelp =
    "api or altool. api uploads through the App Store Connect API and needs no Xcode; altool needs "
    "full Xcode. api when empty.";

// Built once and kept for the life of the process.
const std::vector<Further>& further() {
  static const auto* rows = new std::vector<Further>{
      {"cloudflare", "env", "Worker environment",
       "Workers only. The [env.name] block of your wrangler config to deploy to, e.g. staging. Needed "
       "for Beta and Alpha releases, or they would replace production."},
      {"cloudflare", "production_branch", "Production branch",
       "Pages only. The branch your Pages project treats as production. main when empty."},
      {"cloudflare", "publish_dir", "Folder to upload",
       "Pages only. The built site, relative to the product root. dist when empty."},
      {"cloudflare", "dir", "Subfolder", kSubfolderHelp},
      {"vercel", "preview_target", "Preview environment",
       "Where Beta and Alpha releases go: preview or the name of a custom environment (vercel deploy "
       "--target). preview when empty."},
      {"vercel", "scope", "Team",
       "The team slug when the project belongs to a team (--scope). Your own account when empty."},
      {"vercel", "dir", "Subfolder", kSubfolderHelp},
      {"netlify", "site_name", "Name for a new site",
       "When there is no Site ID yet: Portlark makes a site with this name (after you approve the plan) and "
       "remembers it."},
      {"netlify", "account_slug", "Team",
       "The Netlify team slug to make a new site under. Needed only when you belong to several teams."},
      {"netlify", "dir", "Subfolder", kSubfolderHelp},
      {"github-releases", "draft", "Leave as a draft",
       "true keeps the release a draft that only you can see; publish it from GitHub when ready. false "
       "or empty publishes it."},
      {"github-releases", "target", "Tag points at",
       "The branch or commit a new tag is made on. The repository's default branch when empty."},
      {"github-releases", "tag_prefix", "Tag prefix", kTagPrefixHelp},
      {"gitlab-releases", "host", "GitLab address",
       "Only for a self managed GitLab: its host name, e.g. gitlab.example.com. gitlab.com when empty."},
      {"gitlab-releases", "target", "Tag points at",
       "The branch or commit a new tag is made on. The default branch when empty."},
      {"gitlab-releases", "tag_prefix", "Tag prefix", kTagPrefixHelp},
      {"homebrew", "type", "Cask or formula",
       "cask (an app from a DMG) or formula (a command line tool from a tarball). Chosen from your files "
       "when empty."},
      {"homebrew", "name", "Cask or formula name",
       "The name people type after brew install. The product name in lower case when empty."},
      {"homebrew", "app", "App name inside the DMG", "Casks only, e.g. My App.app. Read from the DMG when empty."},
      {"homebrew", "binary", "Command name",
       "Formulas only. The file in the tarball that becomes the command. The formula name when empty."},
      {"homebrew", "homepage", "Homepage", "Shown by brew info. The release repository's page when empty."},
      {"homebrew", "branch", "Tap branch",
       "The branch of the tap repository to commit to. Its default branch when empty."},
      {"homebrew", "tag_prefix", "Tag prefix", kTagPrefixMatchHelp},
      {"scoop", "name", "Manifest name",
       "The name people type after scoop install. The product name in lower case when empty."},
      {"scoop", "binary", "Command name", "The program put on the PATH, without .exe. The manifest name when empty."},
      {"scoop", "bin", "Program file",
       "The exact file inside the download to put on the PATH, e.g. bin/tool.exe. Command name plus .exe "
       "when empty."},
      {"scoop", "license", "License", "An SPDX name such as MIT. Unknown when empty."},
      {"scoop", "homepage", "Homepage", "Shown by scoop info. The release repository's page when empty."},
      {"scoop", "branch", "Bucket branch",
       "The branch of the bucket repository to commit to. Its default branch when empty."},
      {"scoop", "tag_prefix", "Tag prefix", kTagPrefixMatchHelp},
      {"winget", "publisher", "Publisher",
       "The publisher name winget shows. The first part of the package identifier when empty."},
      {"winget", "name", "Package name", "The name winget shows. The product name when empty."},
      {"winget", "installer_type", "Installer type",
       "nullsoft, inno, wix, msi, msix, exe, portable or zip. Read from the file when empty (a setup "
       ".exe is nullsoft, another .exe portable)."},
      {"winget", "binary", "Command name",
       "ZIP files only. The program inside the ZIP, without .exe, that winget puts on the PATH. The "
       "product name in lower case when empty."},
      {"winget", "homepage", "Homepage", "Shown by winget show. The release repository's page when empty."},
      {"winget", "fork", "Your fork",
       "owner/winget-pkgs, your copy of microsoft/winget-pkgs. Made for you under the signed in account "
       "when empty."},
      {"winget", "tag_prefix", "Tag prefix", kTagPrefixMatchHelp},
      {"docker", "dockerfile", "Dockerfile", "Path of the Dockerfile. Dockerfile in the build folder when empty."},
      {"docker", "context", "Build folder", "The folder docker builds from. The product folder when empty."},
      {"docker", "platform", "Platforms",
       "Comma list for one multi-architecture image, e.g. linux/amd64,linux/arm64. This Mac's processor "
       "only when empty."},
      {"docker", "dir", "Subfolder", kSubfolderHelp},
      {"npm", "access", "Access",
       "public or restricted. Scoped packages (@name/pkg) are restricted by npm unless you say public."},
      {"npm", "registry", "Registry", ""},  // npm_registry_help(), filled when read
      {"npm", "dir", "Subfolder", kSubfolderHelp},
      {"pypi", "uploader", "Upload with", "uv or twine. uv when it is installed, else twine."},
      {"pypi", "dir", "Subfolder", kSubfolderHelp},
      {"crates-io", "dir", "Subfolder", kSubfolderHelp},
      {"netlify", "site_name", "Name for a new site",
       "When there is no Site ID yet: Portlark makes a site with this name (after you approve the plan) "
       "and remembers it."},
      {"netlify", "account_slug", "Team",
       "The Netlify team slug to make a new site under. Needed only when you belong to several teams."},
      {"netlify", "dir", "Subfolder", kSubfolderHelp},
      {"server", "method", "Copy with", "rsync (default, copies only changes) or scp (when the server has no rsync)."},
      {"server", "source", "Folder to send",
       "The folder whose contents are sent, relative to the product. Every built file when empty."},
      {"server", "port", "SSH port", "22 when empty."},
      {"server", "delete", "Remove old files",
       "true deletes files on the server that are not in what you send (rsync only). false or empty "
       "keeps them."},
      {"server", "public_url", "Public address",
       "Shown as the result link after the upload, e.g. https://example.com/downloads."},
      {"command", "check_url", "Check address", "Asked after the last command. A failed check fails the publish."},
      {"firefox", "amo_channel", "Listing",
       "listed (public on addons.mozilla.org, reviewed by Mozilla) or unlisted (signed file only). "
       "listed when empty."},
      {"firefox", "amo_metadata", "Metadata file",
       "A JSON file with the name, summary, categories and license. Needed for the first listed version "
       "of a new add-on."},
      {"firefox", "source_dir", "Built folder",
       "The folder with manifest.json when it is not the packaged file. Taken from the build when empty."},
      {"chrome-web-store", "publish_type", "Publish",
       "staged: Google reviews it and you press publish yourself later. Empty publishes right after "
       "review."},
      {"chrome-web-store", "deploy_percentage", "Rollout percent",
       "1 to 100: the share of users who get this version first. Everyone when empty."},
      {"chrome-web-store", "item_id_beta", "Beta item ID",
       "A separate Web Store item for Beta releases. The main item when empty."},
      {"chrome-web-store", "item_id_alpha", "Alpha item ID",
       "A separate Web Store item for Alpha releases. The main item when empty."},
      {"edge-addons", "build_number", "Build number",
       "Tells two uploads of one version apart in Portlark's history. The file's checksum when empty."},
      {"app-store", "bundle_id", "Bundle ID", kBundleIdHelp},
      {"app-store", "platform", "Platform", kApplePlatformHelp},
      {"app-store", "build_number", "Build number", kAppleBuildNumberHelp},
      {"app-store", "uploader", "Upload with", kAppleUploaderHelp},
      {"testflight", "bundle_id", "Bundle ID", kBundleIdHelp},
      {"testflight", "platform", "Platform", kApplePlatformHelp},
      {"testflight", "build_number", "Build number", kAppleBuildNumberHelp},
      {"testflight", "uploader", "Upload with", kAppleUploaderHelp},
      {"testflight", "groups", "TestFlight groups",
       "Names of TestFlight groups, separated by commas. After Apple has processed the build it is added "
       "to them, with the release notes as What to Test. Not added when empty."},
      {"mac-app-store", "bundle_id", "Bundle ID", kBundleIdHelp},
      {"mac-app-store", "platform", "Platform", kApplePlatformHelp},
      {"mac-app-store", "build_number", "Build number", kAppleBuildNumberHelp},
      {"mac-app-store", "uploader", "Upload with", kAppleUploaderHelp},
      {"google-play", "track", "Track",
       "production, beta, alpha or internal (or the name of a closed track). production for Stable, beta "
       "for Beta, internal for Alpha when empty."},
      {"google-play", "release_status", "Release status",
       "completed (live), draft (you release it in Play Console), inProgress (staged rollout, needs a "
       "rollout fraction) or halted. completed when empty."},
      {"google-play", "rollout", "Rollout fraction",
       "For inProgress: the share of users, from 0 to 1 (0.1 is 10 percent)."},
      {"google-play", "build_number", "Version code",
       "Tells two uploads apart in Portlark's history. The file's checksum when empty."},
  };
  return *rows;
}

struct KeyRow {
  std::string_view kind;
  std::array<std::string_view, 10> keys;  // in order; the unused places are empty
};

// The keys each kind reads besides its declared requirements.
constexpr KeyRow kRead[] = {
    {"github-releases", {"create_repo", "draft", "target", "tag_prefix"}},
    {"gitlab-releases", {"host", "target", "tag_prefix"}},
    {"homebrew", {"app", "binary", "branch", "homepage", "name", "repo", "tap", "type", "tag_prefix"}},
    {"scoop", {"bin", "binary", "branch", "bucket", "homepage", "license", "name", "repo", "tag_prefix"}},
    {"winget",
     {"binary", "fork", "homepage", "identifier", "installer_type", "license", "name", "publisher", "repo",
      "tag_prefix"}},
    {"cloudflare", {"env", "mode", "production_branch", "project", "publish_dir", "dir"}},
    {"crates-io", {"api_base", "package", "dir"}},
    {"docker", {"context", "dockerfile", "image", "platform", "username", "dir"}},
    {"npm", {"access", "dir", "package", "registry"}},
    {"pypi", {"api_base", "package", "repository_url", "uploader", "dir"}},
    {"netlify", {"publish_dir", "dir", "site_name", "account_slug"}},
    {"vercel", {"org_id", "preview_target", "project_id", "scope", "dir"}},
    {"server", {"delete", "host", "key_path", "method", "path", "port", "public_url", "source", "user"}},
    {"bucket", {"bucket", "endpoint", "prefix", "provider", "public_url", "region"}},
    {"this-mac", {"folder"}},
    {"firefox", {"addon_id", "amo_channel", "amo_metadata", "api_base", "source_dir"}},
    {"chrome-web-store",
     {"api_base", "deploy_percentage", "item_id", "item_id_beta", "item_id_alpha", "poll_seconds", "publish_type",
      "publisher_id", "token_url"}},
    {"edge-addons", {"api_base", "product_id", "poll_seconds", "build_number", "version_code"}},
    {"app-store",
     {"api_base", "apple_id", "build_number", "bundle_id", "platform", "poll_seconds", "uploader", "version_code"}},
    {"testflight",
     {"api_base", "apple_id", "build_number", "bundle_id", "groups", "platform", "poll_seconds", "uploader",
      "version_code"}},
    {"mac-app-store",
     {"api_base", "apple_id", "build_number", "bundle_id", "platform", "poll_seconds", "uploader", "version_code"}},
    {"google-play", {"package_name", "release_status", "rollout", "track", "build_number", "version_code"}},
    {"microsoft-store", {"package_url", "store_product_id"}},
    {"announce", {"service"}},
    {"command", {"scope"}},
};

// The keys each kind may write into the shared project setup file; the
// own-command kind has no row.
constexpr KeyRow kShareable[] = {
    {"github-releases", {"repo", "draft", "target", "tag_prefix"}},
    {"gitlab-releases", {"repo", "host", "target", "tag_prefix"}},
    {"vercel", {"project_id", "org_id", "preview_target", "scope", "dir"}},
    {"netlify", {"site_id", "publish_dir", "site_name", "account_slug", "dir"}},
    {"cloudflare", {"account_id", "project", "mode", "env", "production_branch", "publish_dir", "dir"}},
    {"npm", {"package", "dir", "access", "registry"}},
    {"crates-io", {"package", "dir"}},
    {"pypi", {"package", "repository_url", "uploader", "dir"}},
    {"homebrew", {"tap", "repo", "type", "name", "app", "binary", "homepage", "branch", "tag_prefix"}},
    {"scoop", {"bucket", "repo", "name", "binary", "bin", "license", "homepage", "branch", "tag_prefix"}},
    {"winget",
     {"identifier", "repo", "license", "publisher", "name", "installer_type", "binary", "homepage", "fork",
      "tag_prefix"}},
    {"docker", {"image", "username", "dockerfile", "context", "platform", "dir"}},
    {"server", {"host", "path", "user", "key_path", "method", "source", "port", "delete", "public_url"}},
    {"bucket", {"bucket", "provider", "endpoint", "region", "prefix", "public_url"}},
    {"this-mac", {"folder"}},
    {"firefox", {"addon_id", "amo_channel", "amo_metadata", "source_dir"}},
    {"chrome-web-store",
     {"publisher_id", "item_id", "publish_type", "deploy_percentage", "item_id_beta", "item_id_alpha"}},
    {"edge-addons", {"product_id", "build_number", "version_code"}},
    {"app-store", {"bundle_id", "apple_id", "platform", "build_number", "uploader", "version_code"}},
    {"testflight", {"bundle_id", "apple_id", "platform", "build_number", "uploader", "groups", "version_code"}},
    {"mac-app-store", {"bundle_id", "apple_id", "platform", "build_number", "uploader", "version_code"}},
    {"google-play", {"package_name", "track", "release_status", "rollout", "build_number", "version_code"}},
    {"microsoft-store", {"store_product_id", "package_url"}},
    {"announce", {"service"}},
};

const KeyRow* row_of(std::span<const KeyRow> rows, std::string_view kind) {
  for (const KeyRow& r : rows)
    if (r.kind == kind) return &r;
  return nullptr;
}

template <class List>
bool contains(const List& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

bool is_shared_common(std::string_view key) { return key == "url" || key == "site_url" || key == "timeout_minutes"; }

Requirement requirement_of(const Further& f) {
  std::string help = f.kind == "npm" && f.key == "registry" ? npm_registry_help() : model::said_on(f.help);
  Requirement r(RequirementKind::setting, std::string(f.key), std::string(f.label), std::move(help));
  r.optional = true;
  r.more = true;
  return r;
}

}  // namespace

std::vector<Requirement> more(std::string_view kind) {
  std::vector<Requirement> out;
  for (const Further& f : further())
    if (f.kind == kind) out.push_back(requirement_of(f));
  return out;
}

std::optional<Requirement> declared(std::string_view kind, std::string_view key) {
  for (const Further& f : further())
    if (f.kind == kind && f.key == key) return requirement_of(f);
  return std::nullopt;
}

std::vector<std::string> setting_keys(std::string_view kind) {
  for (const DestinationInfo& info : registry::all())
    if (info.kind == kind) return setting_keys(info);
  return {};
}

std::vector<std::string> setting_keys(const DestinationInfo& info) {
  std::vector<std::string> out;
  auto add = [&](std::string_view key) {
    if (!contains(out, key)) out.emplace_back(key);
  };
  for (const Requirement& r : info.requirements)
    if (r.kind == RequirementKind::setting) add(r.key);
  for (const Further& f : further())
    if (f.kind == info.kind) add(f.key);
  if (const KeyRow* row = row_of(kRead, info.kind))
    for (std::string_view key : row->keys)
      if (!key.empty()) add(key);
  for (std::string_view key : kCommon) add(key);
  return out;
}

bool reads_setting(std::string_view kind, std::string_view key) {
  for (const std::string& k : setting_keys(kind)) {
    if (k == key) return true;
    if (k.ends_with('*')) {
      std::string_view stem(k.data(), k.size() - 1);
      if (key.size() > stem.size() && key.starts_with(stem)) return true;
    }
  }
  return false;
}

bool is_test_only(std::string_view key) { return contains(kTestOnly, key); }
bool is_tool_path(std::string_view key) { return key.starts_with(kToolPathPrefix); }
bool is_path_setting(std::string_view key) { return contains(kPaths, key); }

bool is_person_only_kind(std::string_view kind) {
  return text::eq_ignore_ascii_case(text::trim_unicode(kind), kPersonOnlyKind);
}

bool kept_on_this_mac(std::string_view kind, std::string_view key) {
  return is_person_only_kind(kind) && !is_shared_common(key) && !is_tool_path(key);
}

bool shareable_in_setup(std::string_view kind, std::string_view key) {
  if (is_test_only(key) || is_tool_path(key)) return false;
  if (is_person_only_kind(kind) && !is_shared_common(key)) return false;
  if (key == "account" || is_shared_common(key)) return reads_setting(kind, key);
  const KeyRow* row = row_of(kShareable, kind);
  return row && !key.empty() && contains(row->keys, key);
}

std::optional<std::string_view> refused_for_agents_and_files(std::string_view key) {
  if (is_test_only(key)) return "it only exists for tests and changes where your keys go or whom Portlark trusts";
  if (is_tool_path(key)) return "it names a program that would run with your keys";
  return std::nullopt;
}

}  // namespace pl::publish::settings
