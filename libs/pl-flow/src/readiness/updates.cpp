// The report's lines about how installed copies find and trust updates: the
// updater key (Tauri or Sparkle) and the address the app asks for its feed.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "lines.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/flow/feeds.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/library/context.hpp"
#include "pl/release/electron.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/release/tauri.hpp"

namespace pl::flow::readiness {

namespace {

constexpr std::string_view kUpdater = "updater", kUpdaterTitle = "Updater key";
constexpr std::string_view kFeed = "feed", kFeedTitle = "Update feed";
constexpr std::string_view kTauriKeyAction = "Import the updater key in Releases, or build with TAURI_SIGNING_PRIVATE_KEY";

std::string sparkle_key_action(std::string_view product_id) {
  return fmt::format(
      "Import the Sparkle key the app was released with: portlark update-key {} --import <file> (the file from "
      "Sparkle's generate_keys -x)",
      product_id);
}

// Built files may be recorded relative to the product's folder.
fs::path where(const model::Product& p, const model::Artifact& a) { return p.root / a.path; }

bool is_app_folder(const fs::path& path) {
  std::error_code ec;
  return path.extension() == ".app" && fs::is_directory(path, ec);
}

// The updater bundles among the files: "X.app.tar.gz" itself, or the one
// beside "X.app"; each existing regular file once.
std::vector<fs::path> updater_bundles(const model::Product& p, std::span<const model::Artifact> files) {
  std::vector<fs::path> kept;
  for (const model::Artifact& a : files) {
    const fs::path path = where(p, a);
    const std::string text = text::from_utf8_lossy(path.string());
    fs::path bundle;
    if (text.ends_with(".app.tar.gz"))
      bundle = path;
    else if (text.ends_with(".app"))
      bundle = fs::path(path.string() + ".tar.gz");
    else
      continue;
    std::error_code ec;
    if (fs::is_regular_file(bundle, ec) && std::ranges::find(kept, bundle) == kept.end()) kept.push_back(bundle);
  }
  return kept;
}

ReadinessItem tauri_key_line(Context& ctx, const model::Product& p, std::span<const model::Artifact> files) {
  using release::tauri::TauriKeyState;
  auto status = release::tauri::tauri_key_status(ctx.secrets, p, updater_bundles(p, files));
  if (!status) return item(kUpdater, kUpdaterTitle, ReadyState::blocked, status.error().display(), kTauriKeyAction);
  switch (status->state) {
    case TauriKeyState::not_set:
      return item(kUpdater, kUpdaterTitle, ReadyState::skipped,
                  "tauri.conf.json sets no updater pubkey; Portlark can make the key in Releases.");
    case TauriKeyState::matches:
      return item(kUpdater, kUpdaterTitle, ReadyState::ready, "Portlark signs updates with the key tauri.conf.json trusts.");
    case TauriKeyState::build_signed:
      return item(kUpdater, kUpdaterTitle, ReadyState::ready,
                  "The build signed its update with the key tauri.conf.json trusts.");
    case TauriKeyState::differs:
    case TauriKeyState::invalid:
      break;
  }
  return item(kUpdater, kUpdaterTitle, ReadyState::blocked, status->message.value_or(""), kTauriKeyAction);
}

std::string trimmed_address(std::string_view address) {
  std::string_view s = text::trim_unicode(address);
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// The line for an app that never asks for updates.
ReadinessItem never_asks(std::string detail, std::string_view what, const std::optional<std::string>& feed) {
  std::optional<std::string> action;
  if (feed) action = fmt::format("Make {} {}, or add the destination the app asks.", what, *feed);
  return item(kFeed, kFeedTitle, ReadyState::attention, std::move(detail), action);
}

ReadinessItem tauri_feed(const model::Product& p) {
  const std::optional<std::string> feed = feeds::feed_url(p, "latest.json");
  const auto endpoints = release::tauri::tauri_config_endpoints(p);
  if (!endpoints || endpoints->empty())
    return never_asks("tauri.conf.json sets no updater endpoints, so the app never asks for updates.",
                      "an updater endpoint", feed);
  auto chosen = endpoints->begin();
  if (feed) {
    const std::string wanted = trimmed_address(*feed);
    auto same = std::ranges::find_if(*endpoints, [&](const std::string& e) { return trimmed_address(e) == wanted; });
    if (same != endpoints->end()) chosen = same;
  }
  return compare_feed(*chosen, feed, "the updater endpoint");
}

ReadinessItem electron_feed(const model::Product& p) {
  constexpr std::string_view name = "latest-mac.yml";
  const std::optional<std::string> feed = feeds::feed_url(p, name);
  const auto publish = release::electron_publish(p.root);
  if (!publish)
    return never_asks("electron-builder sets no publish address, so the app never asks for updates.", "the publish url",
                      feed);
  using release::ElectronPublish;
  if (const auto* generic = std::get_if<ElectronPublish::Generic>(&publish->value)) {
    std::string_view base = generic->url;
    while (base.ends_with('/')) base.remove_suffix(1);
    return compare_feed(fmt::format("{}/{}", base, name), feed, "the publish url");
  }
  if (const auto* github = std::get_if<ElectronPublish::GitHub>(&publish->value))
    return compare_feed(fmt::format("{}/{}/{}/releases/latest/download/{}", feeds::github_web(), github->owner,
                                    github->repo, name),
                        feed, "the publish repository");
  return item(kFeed, kFeedTitle, ReadyState::skipped,
              fmt::format("electron-builder publishes to {}; Portlark does not compare that address.",
                          std::get<ElectronPublish::Other>(publish->value).provider));
}

// Sparkle, or no updater: the newest built app decides. None when nothing
// was built as an app.
std::optional<ReadinessItem> app_feed(const model::Product& p, std::span<const model::Artifact> files) {
  const std::optional<std::string> feed = feeds::feed_url(p, "appcast.xml");
  for (auto a = files.rbegin(); a != files.rend(); ++a) {
    const fs::path app = where(p, *a);
    if (!is_app_folder(app)) continue;
    if (auto asks = detect::artifact::app_plist_string(app, "SUFeedURL")) return compare_feed(*asks, feed, "SUFeedURL");
    if (detect::artifact::app_update_key(app))
      return never_asks("The app sets no SUFeedURL in its Info.plist, so it never asks for updates.", "SUFeedURL", feed);
    return item(kFeed, kFeedTitle, ReadyState::skipped, "The app does not use Sparkle, so it has no feed address to check.");
  }
  return std::nullopt;
}

}  // namespace

ReadinessItem updater_key(Context& ctx, const model::Product& p, std::span<const model::Artifact> files) {
  // A configuration that names a key makes the product a Tauri one here, whatever its stacks say.
  if (p.has_stack({model::Stack::tauri}) || release::tauri::tauri_config_pubkey(p)) return tauri_key_line(ctx, p, files);
  for (auto a = files.rbegin(); a != files.rend(); ++a) {
    const fs::path app = where(p, *a);
    if (!is_app_folder(app)) continue;
    const std::optional<std::string> trusted = detect::artifact::app_update_key(app);
    if (!trusted) continue;
    auto held = sparkle::sparkle_public_key(ctx.secrets, p.id);
    if (!held) return item(kUpdater, kUpdaterTitle, ReadyState::blocked, held.error().display());
    if (!*held)
      return item(kUpdater, kUpdaterTitle, ReadyState::blocked,
                  "The app trusts a Sparkle key (SUPublicEDKey) that Portlark does not hold, so it cannot sign an "
                  "update the installed copies would accept.",
                  sparkle_key_action(p.id));
    if (**held != *trusted)
      return item(kUpdater, kUpdaterTitle, ReadyState::blocked,
                  "The app trusts a different Sparkle key (SUPublicEDKey) than the one Portlark signs with, so "
                  "installed copies would reject the update.",
                  sparkle_key_action(p.id));
    return item(kUpdater, kUpdaterTitle, ReadyState::ready, "Portlark signs updates with the Sparkle key the app trusts.");
  }
  return item(kUpdater, kUpdaterTitle, ReadyState::skipped, "No Tauri or Sparkle updater.");
}

ReadinessItem with_key_note(const model::Product& p, ReadinessItem line, const std::optional<std::string>& missing_key) {
  if (line.state == ReadyState::attention || line.state == ReadyState::blocked || !missing_key) return line;
  line.state = ReadyState::attention;
  line.detail = *missing_key;
  line.action = p.has_stack({model::Stack::tauri}) ? std::string("Import the updater key in Releases")
                                                  : sparkle_key_action(p.id);
  return line;
}

ReadinessItem with_project_key_note(Context& ctx, const model::Product& p, ReadinessItem line) {
  if (line.state == ReadyState::attention || line.state == ReadyState::blocked) return line;
  return with_key_note(p, std::move(line), project_setup::update_key_missing_detail(ctx, p));
}

std::optional<ReadinessItem> update_feed(const model::Product& p, std::span<const model::Artifact> files) {
  const bool tauri = p.has_stack({model::Stack::tauri}), electron = p.has_stack({model::Stack::electron});
  const bool any_mac = std::ranges::any_of(p.targets, [](const model::Target& t) {
    return t.platform == model::Platform::mac_o_s;
  });
  if (!tauri && !electron && !p.source.is_artifact() && !p.targets.empty() && !any_mac) return std::nullopt;
  ReadinessItem line;
  if (tauri)
    line = tauri_feed(p);
  else if (electron)
    line = electron_feed(p);
  else if (auto app = app_feed(p, files))
    line = std::move(*app);
  else
    return item(kFeed, kFeedTitle, ReadyState::skipped, "Build the app to check the address it asks for updates.");
  if (line.state == ReadyState::ready) {
    if (auto caution = feeds::feed_caution(p)) {
      line.state = ReadyState::attention;
      line.detail = fmt::format("{} {}", line.detail, *caution);
    }
  }
  return line;
}

ReadinessItem compare_feed(std::string_view app_address, const std::optional<std::string>& feed_address,
                           std::string_view what) {
  if (!feed_address)
    return item(kFeed, kFeedTitle, ReadyState::skipped,
                fmt::format("The app asks {} for updates. No destination names a public address for the feed, so "
                            "Portlark cannot compare it.",
                            app_address));
  if (trimmed_address(app_address) == trimmed_address(*feed_address))
    return item(kFeed, kFeedTitle, ReadyState::ready,
                fmt::format("The app asks {} for updates, where Portlark publishes the feed.", *feed_address));
  return item(kFeed, kFeedTitle, ReadyState::attention,
              fmt::format("The app asks {} for updates, but Portlark publishes the feed at {}. Installed copies would "
                          "not see this release.",
                          app_address, *feed_address),
              fmt::format("Make {} {}, or publish the feed where the app asks.", what, *feed_address));
}

std::optional<ReadinessItem> updater_line(Facts& f) {
  return with_project_key_note(f.ctx, f.product(), updater_key(f.ctx, f.product(), f.files()));
}

std::optional<ReadinessItem> feed_line(Facts& f) { return update_feed(f.product(), f.files()); }

}  // namespace pl::flow::readiness
