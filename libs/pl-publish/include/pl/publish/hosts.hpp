#pragma once
// The public hosts that destinations name: code hosts, container registries,
// the crate registry, and npm's own registry, which is never written here but
// asked of npm itself, so a person's npm decides what "public" means.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "pl/detect/source.hpp"

namespace pl::publish::hosts {

// GitHub and GitLab: one definition each, beside the other code-host names.
using detect::source::kGitHubHost;
inline constexpr std::string_view kGitLabHost = detect::source::kExampleHost;
// GitHub's public web site, before "/owner/name".
inline constexpr std::string_view kGitHubWeb = "https://github.com";

// Public code hosts whose remotes never tell a token's host apart from the
// default: GitHub, GitLab, their SSH-over-HTTPS hosts, Codeberg, Bitbucket
// and SourceHut. Compared exactly, in lower case.
inline constexpr std::array<std::string_view, 7> kWellKnownCodeHosts = {
    kGitHubHost, kGitLabHost, "ssh.github.com", "altssh.gitlab.com", "codeberg.org", "bitbucket.org", "git.sr.ht"};
// The host shown in examples of a self-managed GitLab.
inline constexpr std::string_view kExampleGitLabHost = "gitlab.example.com";

// Docker Hub's registry host, and the keys docker itself files Docker Hub
// logins under, in the order they are looked for.
inline constexpr std::string_view kDockerHubHost = "docker.io";
inline constexpr std::array<std::string_view, 3> kDockerHubKeys = {"https://index.docker.io/v1/", "index.docker.io",
                                                                   kDockerHubHost};
// Docker Hub's website, where image pages live.
inline constexpr std::string_view kDockerHubWeb = "https://hub.docker.com";
// The GitHub Container Registry.
inline constexpr std::string_view kGhcrHost = "ghcr.io";
// PyPI: its website (also its JSON interface), the host of that, and the
// upload endpoint with its host.
inline constexpr std::string_view kPypiWeb = "https://pypi.org";
inline constexpr std::string_view kPypiHost = "pypi.org";
inline constexpr std::string_view kPypiUploadHost = "upload.pypi.org";
inline constexpr std::string_view kPypiUpload = "https://upload.pypi.org/legacy/";
// The crate registry's shown name and its website (also its JSON interface).
inline constexpr std::string_view kCratesName = "crates.io";
inline constexpr std::string_view kCratesWeb = "https://crates.io";

// S3-compatible services' public domains: Amazon S3 is reached at
// "https://{bucket}.s3.{region}.amazonaws.com" (the bucket in the host) or
// "https://s3.{region}.amazonaws.com" (the bucket in the path), Backblaze B2
// at "https://s3.{region}.backblazeb2.com", DigitalOcean Spaces at
// "https://{region}.digitaloceanspaces.com".
inline constexpr std::string_view kAmazonS3Domain = "amazonaws.com";
inline constexpr std::string_view kBackblazeB2Domain = "backblazeb2.com";
inline constexpr std::string_view kSpacesDomain = "digitaloceanspaces.com";
// Example addresses in help texts and hints: a Cloudflare R2 endpoint with
// the account id as a placeholder, any S3 service, a download address.
inline constexpr std::string_view kExampleR2Endpoint = "https://ACCOUNT_ID.r2.cloudflarestorage.com";
inline constexpr std::string_view kExampleS3Service = "https://s3.example.com";
inline constexpr std::string_view kExampleDownloads = "https://downloads.example.com/app";

// Where the site hosts serve what they deploy: Netlify sites under
// "netlify.app", Vercel deployments under "vercel.app", Cloudflare Pages
// under "pages.dev" and Workers under "workers.dev"; the Cloudflare dashboard.
inline constexpr std::string_view kNetlifySitesDomain = "netlify.app";
inline constexpr std::string_view kVercelDomain = "vercel.app";
inline constexpr std::string_view kPagesDomain = "pages.dev";
inline constexpr std::string_view kWorkersDomain = "workers.dev";
inline constexpr std::string_view kCloudflareDashboard = "dash.cloudflare.com";

// Apple: the App Store Connect website (its apps page and its API keys page
// under Users and Access), and the developer pages the setup steps open.
inline constexpr std::string_view kAppStoreConnectSite = "https://appstoreconnect.apple.com";
inline constexpr std::string_view kAppStoreConnectApps = "https://appstoreconnect.apple.com/apps";
inline constexpr std::string_view kAppStoreConnectKeys = "https://appstoreconnect.apple.com/access/integrations/api";
inline constexpr std::string_view kAppleEnroll = "https://developer.apple.com/programs/enroll/";
inline constexpr std::string_view kAppleIdentifiers = "https://developer.apple.com/account/resources/identifiers/list";
inline constexpr std::string_view kAppleAddCertificate = "https://developer.apple.com/account/resources/certificates/add";
inline constexpr std::string_view kAppleUploadHelp =
    "https://developer.apple.com/help/app-store-connect/manage-builds/upload-builds";

// The Chrome Web Store's public listings ("{site}/detail/{item}") and the
// API's usage page; the web-ext sign reference for Firefox add-ons.
inline constexpr std::string_view kChromeWebStoreSite = "https://chromewebstore.google.com";
inline constexpr std::string_view kChromeApiDocs = "https://developer.chrome.com/docs/webstore/using-api";
inline constexpr std::string_view kWebExtSignDocs =
    "https://extensionworkshop.com/documentation/develop/web-ext-command-reference/#web-ext-sign";

// Google Play: the Play Console, the public listings ("{site}/store/apps/
// details?id={package}") and fastlane's supply page; the example package name.
inline constexpr std::string_view kPlayConsole = "https://play.google.com/console";
inline constexpr std::string_view kPlaySite = "https://play.google.com";
inline constexpr std::string_view kSupplyDocs = "https://docs.fastlane.tools/actions/supply/";
inline constexpr std::string_view kExamplePackage = "com.example.app";
// Microsoft: Partner Center, the Store's publishing overview and the Edge
// Add-ons API's usage page.
inline constexpr std::string_view kPartnerCenter = "https://partner.microsoft.com";
inline constexpr std::string_view kStorePublishDocs = "https://learn.microsoft.com/windows/apps/publish/";
inline constexpr std::string_view kEdgeApiDocs =
    "https://learn.microsoft.com/microsoft-edge/extensions-chromium/publish/api/using-addons-api";

// npm's built-in default registry ("https://host/..." ending in "/"), asked
// of npm once per process with empty user and global configurations; none
// when npm is missing, fails, or answers anything but an https address with
// a host and no user.
std::optional<std::string> npm_public_registry();
// "https://" and the public registry's host without its first label; none
// without a public registry or when its host has fewer than three labels.
std::optional<std::string> npm_website();
// The address kept from npm's answer (its first line, trimmed), by the rule
// above; none when it does not pass.
std::optional<std::string> npm_registry_from(std::string_view answer);
// The website of a registry address, by the rule of npm_website.
std::optional<std::string> npm_website_of(std::string_view registry);

// Tests only: the answer npm_public_registry gives from now on, instead of
// asking npm.
void set_npm_public_for_tests(std::optional<std::string> registry);

}  // namespace pl::publish::hosts
