/*
 * Turns a product's destinations into web addresses and gives feed writing its shared helpers. One
 * destination is chosen from the settings, and the download base for a version, the steady feed
 * address and the beta caution all follow from that same choice, so they agree on where the files
 * live. The updater kind, worked out from the product's stack and targets, then selects the feed
 * file name and where its address goes in the app. The remaining helpers name the served files,
 * encode their links, turn release notes into HTML, merge old feed entries and write the finished
 * text to disk. No state is kept between calls.
 */
#include "pl/flow/feeds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/net/xml.hpp"
#include "pl/package/checksum.hpp"
#include "pl/package/formats.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/bucket.hpp"
#include "pl/publish/kinds/bucket_dest.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/sigv4.hpp"
#include "pl/store/durable.hpp"

namespace pl::flow::feeds {

namespace {

using model::DestinationConfig;

// A setting that counts: trimmed of white space and trailing "/", not empty.
std::optional<std::string> setting(const DestinationConfig& config, std::string_view key) {
  auto it = config.settings.find(std::string(key));
  if (it == config.settings.end()) return std::nullopt;
  // The text is a view into the stored setting until the return copies it. The second trim below
  // is needed because dropping a slash can uncover white space: "site /" becomes "site " and then
  // "site". A value of only slashes ends up empty and counts as not set.
  std::string_view v = text::trim_unicode(it->second);
  while (v.ends_with('/')) v.remove_suffix(1);
  v = text::trim_unicode(v);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> github_repo(const DestinationConfig& config) {
  // A blank "repo" counts as not set, so "repository" is still tried.
  if (auto repo = setting(config, "repo")) return repo;
  return setting(config, "repository");
}

// A beta is in play: a destination on another channel, or a prerelease version.
bool beta_in_play(const model::Product& product) {
  for (const auto& d : product.destinations)
    if (d.channel != model::Channel::stable) return true;
  if (!product.version) return false;
  // The "v" is dropped before looking for a hyphen: "v1.2.0-beta.1" is a beta, "v1.2.0" is not. A
  // product without a version is judged by its destinations alone.
  std::string_view v = *product.version;
  while (v.starts_with('v')) v.remove_prefix(1);
  return v.find('-') != std::string_view::npos;
}

}  // namespace

std::string github_web() { return "https://" + std::string(publish::hosts::kGitHubHost); }

std::optional<std::string> updater(const model::Product& product) {
  const bool tauri = product.has_stack({model::Stack::tauri});
  const bool electron = product.has_stack({model::Stack::electron});
  const bool mac = std::any_of(product.targets.begin(), product.targets.end(),
                               [](const model::Target& t) { return t.platform == model::Platform::mac_o_s; });
  // A product gets no updater only when it is neither Tauri nor Electron, does not come from an
  // artifact, and has targets with no Mac among them. With no targets at all it still gets
  // "sparkle". When both stacks are present, Tauri wins.
  if (!(tauri || electron || product.source.is_artifact() || product.targets.empty() || mac)) return std::nullopt;
  return tauri ? "tauri" : electron ? "electron" : "sparkle";
}

std::optional<Home> home(const model::Product& product, std::string_view version) {
  // An explicit download_url on any destination beats every derived address, whatever the order of
  // the list. It is returned without a destination, and callers use that to tell that no feed
  // address can be derived from it.
  for (const auto& d : product.destinations)
    if (auto url = setting(d, "download_url")) return Home{*url, std::nullopt};
  // The first destination in list order that yields an address is the home. One whose settings are
  // incomplete leaves base empty and the search moves on.
  for (const auto& d : product.destinations) {
    std::optional<std::string> base;
    if (d.kind == publish::server::kKind) {
      base = setting(d, "public_url");
    } else if (d.kind == publish::bucket::kKind) {
      // The version is passed where feed_url passes a file name, so the result is the address of
      // that version's place in the bucket.
      base = publish::bucket::feed_url(d, version);
    } else if (d.kind == publish::github::kKind) {
      if (auto repo = github_repo(d)) {
        // Read directly and not through setting(), so a prefix that is present but empty stays
        // empty and does not fall back to the product's. With repo "a/b", prefix "v" and version
        // "1.2.0" the path ends in a/b/releases/download/v1.2.0.
        auto prefix = d.settings.find("tag_prefix");
        base = fmt::format("{}/{}/releases/download/{}{}", github_web(), *repo,
                           prefix != d.settings.end() ? prefix->second : product.effective_tag_prefix(), version);
      }
    } else if (d.kind == publish::gitlab::kKind) {
      base = publish::gitlab::download_base(d, product.effective_tag_prefix(), version);
    }
    if (base) return Home{std::move(*base), d};
  }
  return std::nullopt;
}

std::optional<std::string> download_base(const model::Product& product, std::string_view version) {
  auto h = home(product, version);
  if (!h) return std::nullopt;
  return h->base;
}

std::optional<std::string> feed_url(const model::Product& product, std::string_view file_name) {
  // The version is a placeholder: only the chosen destination is used here, and the base built
  // with "0" is thrown away.
  auto h = home(product, "0");
  if (!h || !h->destination) return std::nullopt;
  const DestinationConfig& d = *h->destination;
  // The dereference relies on home(), which picks a server destination only when its public_url is
  // set. Changing that condition there would make this line read an empty optional.
  if (d.kind == publish::server::kKind) return fmt::format("{}/{}", *setting(d, "public_url"), file_name);
  if (d.kind == publish::bucket::kKind) return publish::bucket::feed_url(d, file_name);
  if (d.kind == publish::github::kKind) {
    auto repo = github_repo(d);
    if (!repo) return std::nullopt;
    // Unlike the base from home(), this address holds no tag. Installed apps keep asking the same
    // address, so it has to stay the same from release to release.
    return fmt::format("{}/{}/releases/latest/download/{}", github_web(), *repo, file_name);
  }
  if (d.kind == publish::gitlab::kKind) return publish::gitlab::feed_url(d, file_name);
  return std::nullopt;
}

std::optional<FeedAddress> feed_address(const model::Product& product) {
  auto kind = updater(product);
  if (!kind) return std::nullopt;
  // These are the Sparkle values; the branches below replace both for the other two kinds, so file
  // and place must be changed together.
  std::string_view file = "appcast.xml", place = "SUFeedURL in Info.plist";
  if (*kind == "tauri") {
    file = "latest.json";
    place = "plugins.updater.endpoints in tauri.conf.json";
  } else if (*kind == "electron") {
    file = "latest-mac.yml";
    place = "the publish url in the electron-builder config";
  }
  auto url = feed_url(product, file);
  if (!url) return std::nullopt;
  return FeedAddress{std::move(*url), std::string(place)};
}

std::optional<std::string> feed_caution(const model::Product& product) {
  // Only the destination matters here, so any version text will do. A home that came from
  // download_url has no destination and so gets no caution.
  auto h = home(product, "0");
  auto kind = updater(product);
  if (!h || !h->destination || !kind) return std::nullopt;
  const std::string& dest = h->destination->kind;
  const bool app_feed = *kind == "tauri" || *kind == "electron";
  constexpr std::string_view kBucket = "Put the feed on a bucket, which keeps a beta feed at its own address.";
  constexpr std::string_view kGitHub =
      "GitHub's latest/download address never points at a pre-release, so a beta entry in the feed reaches nobody.";
  std::optional<std::string> caution;
  // Pairs not listed give no caution, for example a bucket with any kind, Sparkle on an own
  // server, or Electron on GitHub.
  if (dest == publish::server::kKind && app_feed)
    caution = fmt::format("A beta feed would replace the one stable installs read, so Portlark does not upload it to "
                          "your own server. {}",
                          kBucket);
  else if (dest == publish::gitlab::kKind && app_feed)
    caution = fmt::format("GitLab's latest address moves to the newest release, a beta included, so every stable "
                          "install would read the beta's feed. {}",
                          kBucket);
  else if (dest == publish::github::kKind && *kind == "tauri")
    caution = fmt::format("{} {}", kGitHub, kBucket);
  else if (dest == publish::github::kKind && *kind == "sparkle")
    caution = fmt::format("{} Put the feed on a steady address: a bucket or your own server.", kGitHub);
  // The text is built first and dropped here when no beta is in play, so a product with only
  // stable destinations and version "1.2.0" sees nothing.
  if (!caution || !beta_in_play(product)) return std::nullopt;
  return caution;
}

std::vector<std::string> tauri_platform_keys(const model::Artifact& file, std::optional<detect::artifact::Os> os,
                                             detect::artifact::Arch arch) {
  using detect::artifact::Arch;
  using detect::artifact::Os;
  const std::string name = lower_name(file.path);
  std::vector<std::string_view> archs;
  // A universal file serves both processors, so it yields one set of keys for each: a universal
  // .app.tar.gz gives darwin-aarch64 and darwin-x86_64. An architecture that is neither universal
  // nor arm64 is treated as x86_64.
  if (arch == Arch::universal)
    archs = {"aarch64", "x86_64"};
  else if (arch == Arch::arm64)
    archs = {"aarch64"};
  else
    archs = {"x86_64"};
  std::vector<std::string> keys;
  for (std::string_view a : archs) {
    // Both installer types claim the plain Windows key as well as their own. The caller keeps the
    // first file to claim a key, so the order of files decides who gets the plain one. An ending
    // that matches no branch gives no keys, and the caller skips the file.
    if (os == Os::windows) {
      if (name.ends_with("-setup.exe") || name.ends_with(".nsis.zip")) {
        keys.push_back(fmt::format("windows-{}", a));
        keys.push_back(fmt::format("windows-{}-nsis", a));
      } else if (name.ends_with(".msi")) {
        keys.push_back(fmt::format("windows-{}-msi", a));
        keys.push_back(fmt::format("windows-{}", a));
      }
    } else if (os == Os::linux) {
      if (name.ends_with(".appimage") || name.ends_with(".appimage.tar.gz")) {
        keys.push_back(fmt::format("linux-{}", a));
        keys.push_back(fmt::format("linux-{}-appimage", a));
      }
    } else if (name.ends_with(".tar.gz")) {
      keys.push_back(fmt::format("darwin-{}", a));
    }
  }
  return keys;
}

std::string lower_name(const fs::path& path) { return text::to_ascii_lower(fsx::file_name_text(path)); }

std::string served_name(std::string_view base, std::string_view file_name) {
  std::string_view b = text::trim_unicode(base);
  // On a GitHub release address the link must carry the name the asset has there, which can differ
  // from the local file name. Other hosts keep the name as it is.
  if (b.starts_with(github_web() + "/") && b.find("/releases/download/") != std::string_view::npos)
    return publish::github::asset_name(file_name);
  return std::string(file_name);
}

std::string encode_segment(std::string_view segment) { return publish::sigv4::uri_encode(segment, false); }

std::string download_url(std::string_view base, const fs::path& file) {
  std::string_view b = text::trim_unicode(base);
  while (b.ends_with('/')) b.remove_suffix(1);
  // The served name is chosen before encoding, so the encoding applies to the name that is really
  // in the link. The base itself is not encoded.
  return fmt::format("{}/{}", b, encode_segment(served_name(b, fsx::file_name_text(file))));
}

fs::path feed_dir(const model::Product& product, const std::vector<model::Artifact>& files) {
  std::vector<fs::path> dirs;
  for (const auto& f : files) {
    fs::path dir = f.path.parent_path();
    // Comparing with the last folder is enough, because only "exactly one folder" matters. Folders
    // A, B, A give three entries, which leads to the default folder just as two would; no files at
    // all leads there too.
    if (dirs.empty() || dirs.back() != dir) dirs.push_back(std::move(dir));
  }
  if (dirs.size() == 1) return dirs.front();
  return package::formats::default_out_dir(product);
}

Result<model::Artifact> write_text(const fs::path& dir, std::string_view name, std::string_view text) {
  std::error_code ec;
  // An error here is not checked on its own: if the folder is missing, the write below fails and
  // reports it. The later file_size call sets ec anew, so an old error does not leak into that
  // check.
  fs::create_directories(dir, ec);
  const fs::path path = dir / name;
  PL_TRY(store::write_atomic(path, text));
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  model::Artifact a;
  a.path = path;
  a.kind = "feed";
  a.platform = model::Platform::mac_o_s;
  a.size = size;
  // A failed digest does not fail the write; the artifact is then returned without a sha256.
  if (auto digest = package::checksum::sha256_file(path)) a.sha256 = std::move(*digest);
  return a;
}

std::string notes_html(std::string_view markdown) {
  auto inline_text = [](std::string_view s) {
    // Escaping comes first, so markup in the notes shows as text while the tags added below stay
    // real. The bold marks are then removed, paired or not: "**Fix** it" becomes "Fix it".
    std::string out = xml::escape(s);
    for (size_t at = out.find("**"); at != std::string::npos; at = out.find("**", at)) out.erase(at, 2);
    return out;
  };
  std::string html;
  bool list = false;
  std::string_view rest = markdown;
  while (true) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode(line);
    // The first item opens the list and any other line closes it, a blank one included, so items
    // split by a blank line form two lists.
    if (line.starts_with("- ")) {
      if (!list) html += "<ul>\n";
      list = true;
      html += "<li>" + inline_text(line.substr(2)) + "</li>\n";
    } else {
      if (list) html += "</ul>\n";
      list = false;
      // Only these two heading levels are known. A line such as "# Title" becomes a paragraph and
      // keeps its "#".
      if (line.starts_with("### "))
        html += "<h3>" + inline_text(line.substr(4)) + "</h3>\n";
      else if (line.starts_with("## "))
        html += "<h2>" + inline_text(line.substr(3)) + "</h2>\n";
      else if (!line.empty())
        html += "<p>" + inline_text(line) + "</p>\n";
    }
    // Tested after the line is handled, so a last line without a newline still counts. A final
    // newline only adds an empty line, which produces nothing.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Closes a list that runs to the end of the notes.
  if (list) html += "</ul>\n";
  return html;
}

std::vector<appcast::AppcastItem> merge_items(appcast::AppcastItem item,
                                              const std::vector<appcast::AppcastItem>& in_file,
                                              const std::vector<appcast::AppcastItem>& history) {
  constexpr size_t kKeep = 20;
  // Entries are the same release when their short versions match; the build version stands in only
  // when the short one is empty. A rebuild of 1.2.0 with a new build number therefore replaces the
  // old 1.2.0 entry.
  auto key = [](const appcast::AppcastItem& i) -> const std::string& {
    return i.short_version.empty() ? i.version : i.short_version;
  };
  // Order is priority: the new item, then the local file, then the history. The first entry with a
  // key stays, so new 1.2.0 with a file holding 1.2.0 and 1.1.0 gives the new 1.2.0 and the old
  // 1.1.0.
  std::vector<appcast::AppcastItem> out{std::move(item)};
  for (const auto* older : {&in_file, &history})
    for (const auto& i : *older)
      if (std::none_of(out.begin(), out.end(), [&](const appcast::AppcastItem& o) { return key(o) == key(i); }))
        out.push_back(i);
  // The cut takes entries from the end, so the new item always survives and history is lost first.
  if (out.size() > kKeep) out.resize(kKeep);
  return out;
}

}  // namespace pl::flow::feeds
