/*
 * Writes the update feed of a release in the form its updater reads: a Sparkle appcast, Tauri's
 * latest.json or the electron-updater YAML files. The public function cleans the base address,
 * takes one timestamp and hands both to the writer for the requested kind. Each writer picks the
 * fitting files, collects their links, sizes, hashes or signatures, and saves the text through
 * write_text. They share one FeedOutcome, which gathers the feeds written, the release files those
 * feeds point to and the notes for the user. An error ends the run and returns no outcome.
 */
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/flow/feeds.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/channel.hpp"
#include "pl/release/electron.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/release/tauri.hpp"
#include "pl/store/names.hpp"

namespace pl::flow::feeds {

namespace {

using detect::artifact::Arch;
using detect::artifact::Os;
using Files = std::vector<model::Artifact>;

// The existing files of one kind for the Mac, in the release's order.
Files mac_files(const Files& files, std::string_view kind) {
  // Files that are listed but no longer on disk are left out, so callers may read the size and
  // hash of what they get back.
  Files out;
  for (const auto& f : files)
    if (f.kind == kind && f.platform == model::Platform::mac_o_s && fsx::is_file(f.path)) out.push_back(f);
  return out;
}

Result<uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  return size;
}

bool arm64_by_name(const model::Artifact& f) {
  // Looks at the file name alone, so a name that states no architecture counts as not arm64.
  return detect::artifact::os_arch_of_name(fsx::file_name_text(f.path)).arch == Arch::arm64;
}

void add_served(FeedOutcome& out, const model::Artifact& f) {
  // Files are told apart by path, so one file is listed once however often it is added.
  if (std::none_of(out.served.begin(), out.served.end(), [&](const model::Artifact& s) { return s.path == f.path; }))
    out.served.push_back(f);
}

Status sparkle(Context& ctx, const model::Product& product, std::string_view version, model::Channel channel,
               std::string_view notes, const Files& files, const std::optional<fs::path>& app, std::string_view base,
               const std::vector<appcast::AppcastItem>& history, std::string_view now, FeedOutcome& out) {
  // DMGs go in front of ZIPs and only the first candidate enters the feed, so a ZIP is used just
  // when there is no DMG.
  Files candidates = mac_files(files, "dmg");
  for (auto& zip : mac_files(files, "zip")) candidates.push_back(std::move(zip));
  if (candidates.empty())
    return std::unexpected(msg("No macOS DMG or ZIP to put in the Sparkle feed. Add a Package step before the Feed step."));
  const model::Artifact& file = candidates.front();
  // Signing comes before anything is written, so a missing key leaves the existing appcast
  // untouched. A name before "::" is looked up among namespaces and types only, so this function's
  // own name does not hide the sparkle namespace.
  const std::string signature = PL_TRY(sparkle::sparkle_sign(ctx.secrets, product.id, file.path));
  const fs::path dir = file.path.parent_path();

  appcast::AppcastItem item;
  std::optional<std::string> build;
  if (app) build = detect::artifact::app_build(*app);
  // Sparkle compares the build version and shows the short one. An app with build "42" released as
  // "1.2.0" gets version 42 and short version 1.2.0; without an app or a build number both are
  // 1.2.0.
  item.version = build.value_or(std::string(version));
  item.short_version = std::string(version);
  item.url = download_url(base, file.path);
  item.signature = signature;
  item.notes = notes_html(notes);
  item.pub_date = std::string(now);
  item.length = PL_TRY(size_of(file.path));
  item.channel = publish::channel::effective(channel, version);

  // The appcast next to the file is read before write_text replaces it, which is how its entries
  // survive. A file that is absent or does not parse adds none.
  std::vector<appcast::AppcastItem> in_file;
  if (auto text = fsx::read_all(dir / "appcast.xml"))
    if (auto items = appcast::parse_appcast(*text)) in_file = std::move(*items);
  const auto items = merge_items(std::move(item), in_file, history);
  // The new item is one of the entries, so three items mean two older versions.
  if (items.size() > 1)
    out.notes.push_back(fmt::format("The appcast keeps {} from before.", text::count(items.size() - 1, "older version")));
  out.written.push_back(PL_TRY(write_text(dir, "appcast.xml", appcast::appcast(product.name, items))));
  out.served.push_back(file);
  return {};
}

std::string_view os_word(Os os) {
  switch (os) {
    case Os::windows: return "Windows";
    case Os::linux: return "Linux";
    case Os::mac_o_s: return "macOS";
  }
  return "macOS";
}

Status tauri(Context& ctx, const model::Product& product, std::string_view version, std::string_view notes,
             const Files& files, std::string_view base, std::string_view now, FeedOutcome& out) {
  Files candidates;
  for (const auto& f : files) {
    const std::string name = lower_name(f.path);
    // A bare .tar.gz counts only when its artifact is marked as a Mac file, because the ending
    // alone does not say what is inside. The other endings are accepted for any platform.
    const bool fits = name.ends_with(".app.tar.gz") ||
                      (name.ends_with(".tar.gz") && f.platform == model::Platform::mac_o_s) ||
                      name.ends_with("-setup.exe") || name.ends_with(".nsis.zip") || name.ends_with(".msi") ||
                      name.ends_with(".appimage") || name.ends_with(".appimage.tar.gz");
    if (fits && fsx::is_file(f.path)) candidates.push_back(f);
  }
  if (candidates.empty())
    return std::unexpected(msg("No .app.tar.gz updater bundle to put in latest.json. Turn on createUpdaterArtifacts "
                               "in tauri.conf.json and build again."));
  // An NSIS installer wins the plain Windows key over an MSI.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](const model::Artifact& f) { return !lower_name(f.path).ends_with(".msi"); });

  std::vector<release::tauri::PlatformEntry> entries;
  std::optional<Error> first_error;
  for (const auto& f : candidates) {
    auto found = detect::artifact::os_arch_of_name(fsx::file_name_text(f.path));
    // A Mac bundle's name often lacks the architecture, but its build folder may hold the target
    // triple. A path through universal-apple-darwin gives universal, one through
    // x86_64-apple-darwin gives x64, and without either it is taken as arm64.
    if (!found.arch) {
      const std::string whole = text::from_utf8_lossy(f.path.native());
      found.arch = whole.find("universal-apple-darwin") != std::string::npos ? Arch::universal
                   : whole.find("x86_64-apple-darwin") != std::string::npos  ? Arch::x64
                                                                              : Arch::arm64;
    }
    // The name is trusted first and the artifact's platform fills the gap. With neither, no
    // platform key can be formed and the file is passed over.
    if (!found.os) {
      if (f.platform == model::Platform::mac_o_s)
        found.os = Os::mac_o_s;
      else if (f.platform == model::Platform::windows)
        found.os = Os::windows;
      else if (f.platform == model::Platform::linux)
        found.os = Os::linux;
      else
        continue;
    }
    const auto keys = tauri_platform_keys(f, found.os, *found.arch);
    if (keys.empty()) continue;
    // One unsigned file does not stop the feed: it is noted and left out. The first error is kept
    // and returned only if no entry remains, so the user then sees the real cause instead of the
    // message about a missing bundle.
    auto signature = release::tauri::tauri_feed_signature(ctx.secrets, product, f.path);
    if (!signature) {
      out.notes.push_back(
          fmt::format("{} left out of latest.json: it has no valid update signature.", os_word(*found.os)));
      if (!first_error) first_error = signature.error();
      continue;
    }
    const std::string url = download_url(base, f.path);
    // The first file to claim a key keeps it. With the MSIs moved to the back, an x64 setup.exe
    // takes windows-x86_64 and windows-x86_64-nsis, and the MSI adds only windows-x86_64-msi.
    // Without an NSIS file the MSI gets the plain key too.
    for (const auto& key : keys)
      if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return e.key == key; }))
        entries.push_back({key, url, *signature});
    add_served(out, f);
  }
  if (entries.empty()) {
    if (first_error) return std::unexpected(std::move(*first_error));
    return std::unexpected(msg("No .app.tar.gz updater bundle to put in latest.json. Turn on createUpdaterArtifacts "
                               "in tauri.conf.json and build again."));
  }
  // Sorting by key makes the order of entries independent of the order of the files.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  // The folder comes from the files that were accepted, so a file left out for its signature has
  // no say in where the feed goes.
  out.written.push_back(PL_TRY(write_text(feed_dir(product, out.served), "latest.json",
                                          release::tauri::tauri_latest_json(version, notes, now, entries))));
  return {};
}

// One electron-updater feed for the files, in their shared folder.
Status electron_feed(const model::Product& product, std::string_view name, std::string_view version,
                     const Files& files, std::string_view base, std::string_view now, FeedOutcome& out) {
  // Size and hash are read from the files as they are now, so a file changed after this point no
  // longer matches its feed.
  std::vector<release::electron::FeedFile> entries;
  for (const auto& f : files)
    entries.push_back({download_url(base, f.path), PL_TRY(crypto::sha512_base64(f.path)), PL_TRY(size_of(f.path))});
  out.written.push_back(
      PL_TRY(write_text(feed_dir(product, files), name, release::electron_latest_yml(version, entries, now))));
  for (const auto& f : files) out.served.push_back(f);
  return {};
}

Status electron(const model::Product& product, std::string_view version, const Files& files, std::string_view base,
                std::string_view now, FeedOutcome& out) {
  // ZIPs go first because electron-updater installs from the ZIP on macOS; the DMGs follow in the
  // same feed.
  Files mac = mac_files(files, "zip");
  for (auto& dmg : mac_files(files, "dmg")) mac.push_back(std::move(dmg));
  if (!mac.empty()) PL_TRY(electron_feed(product, "latest-mac.yml", version, mac, base, now, out));

  // Matches the ending without regard to case, together with the architecture in the name and the
  // file being on disk.
  auto existing = [&](std::string_view ending, bool arm64) {
    Files found;
    for (const auto& f : files)
      if (lower_name(f.path).ends_with(ending) && arm64_by_name(f) == arm64 && fsx::is_file(f.path))
        found.push_back(f);
    return found;
  };
  Files windows;
  // A portable build is not an installer, so it is kept out of the Windows feed.
  for (const auto& f : existing(".exe", false))
    if (lower_name(f.path).find("portable") == std::string::npos) windows.push_back(f);
  if (mac.empty() && existing(".exe", false).empty() && existing(".appimage", false).empty())
    return std::unexpected(
        msg("No macOS ZIP or DMG for latest-mac.yml. electron-updater installs from the ZIP: add it to the build."));
  if (!windows.empty()) {
    // Only the first installer is listed, and its folder is where latest.yml goes.
    PL_TRY(electron_feed(product, "latest.yml", version, {windows.front()}, base, now, out));
    out.notes.emplace_back("The Windows installer is not code signed, so SmartScreen warns on first run.");
  }
  // Each architecture has a feed file of its own, so the two AppImages never share one. An
  // architecture without an AppImage gets no file.
  for (bool arm64 : {false, true}) {
    Files linux = existing(".appimage", arm64);
    if (!linux.empty())
      PL_TRY(electron_feed(product, arm64 ? "latest-linux-arm64.yml" : "latest-linux.yml", version, {linux.front()},
                           base, now, out));
  }
  return {};
}

}  // namespace

Result<FeedOutcome> write_feed_with_history(Context& ctx, const model::Product& product, std::string_view kind,
                                            std::string_view version, model::Channel channel,
                                            std::string_view notes, const std::vector<model::Artifact>& files,
                                            const std::optional<fs::path>& app, std::string_view base,
                                            const std::vector<appcast::AppcastItem>& history) {
  std::string_view b = text::trim_unicode(base);
  while (b.ends_with('/')) b.remove_suffix(1);
  // Read once, so all the feeds of one Electron release carry the same time.
  const std::string now = store::now_rfc3339();
  FeedOutcome out;
  // Only the Sparkle writer takes the channel, the app and the history; for the other kinds these
  // arguments have no effect.
  if (kind == "sparkle")
    PL_TRY(sparkle(ctx, product, version, channel, notes, files, app, b, history, now, out));
  else if (kind == "tauri")
    PL_TRY(tauri(ctx, product, version, notes, files, b, now, out));
  else if (kind == "electron")
    PL_TRY(electron(product, version, files, b, now, out));
  else
    return std::unexpected(msg(fmt::format("unknown feed kind {}: use sparkle, tauri or electron", kind)));
  return out;
}

}  // namespace pl::flow::feeds
