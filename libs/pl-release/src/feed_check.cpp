/*
 * Checks a published update feed over the network and collects what is wrong as texts in a
 * FeedCheck. check_appcast looks closely at the newest item of a Sparkle appcast, check_tauri_feed
 * at each platform of a Tauri latest.json. Both fetch first, start from feed_result, add problems
 * as they go and set ok last, so that it holds only if the feed answered and no problem was
 * recorded. The signature tests look at the form of a signature and use no key.
 */
#include "pl/release/feed_check.hpp"

#include "pl/base/encoding.hpp"
#include "pl/release/appcast.hpp"
#include "pl/release/semver.hpp"
#include "pl/release/tauri.hpp"
#include "pl/base/text.hpp"

namespace pl::release::feed_check {

namespace {

// The short version when it reads as one (a marketing version such as "0.99"
// as its release form), else the build text read strictly: a build number is
// no short version.
std::optional<semver::Version> item_version(const appcast::AppcastItem& item) {
  if (auto v = semver::parse_release_form(item.short_version)) return *v;
  if (auto v = semver::parse(item.version)) return *v;
  return std::nullopt;
}

// Checks one download of the feed; an unreachable one is a problem of `entry`.
const health::HealthCheck& check_download(FeedCheck& r, std::string_view entry, std::string_view address,
                                          std::chrono::milliseconds limit) {
  // The reference returned points into r.downloads, so use it before another download is added.
  const auto& download = r.downloads.emplace_back(health::check_url(address, limit));
  if (!download.ok)
    r.problems.push_back(fmt::format("{}: the download is not reachable ({})", entry, health::describe(download)));
  return download;
}

}  // namespace

FeedCheck feed_result(std::string_view address, std::string_view kind, health::HealthCheck feed) {
  FeedCheck r;
  r.url = std::string(address);
  r.kind = std::string(kind);
  // Described before the move below, which hands the check's contents to r.
  if (!feed.ok) r.problems.push_back(fmt::format("the feed is not reachable ({})", health::describe(feed)));
  r.feed = std::move(feed);
  return r;
}

// Build numbers are compared as numbers when both items have one, so "10" is newer than "9".
// Otherwise both need a readable version.
bool newer(const appcast::AppcastItem& a, const appcast::AppcastItem& b) {
  // A build number: an optional "+" and decimal digits only, within 64 bits.
  auto na = text::read_u64(a.version), nb = text::read_u64(b.version);
  if (na && nb) return *na > *nb;
  auto va = item_version(a), vb = item_version(b);
  // Without a version on both sides neither item is newer, so check_appcast keeps the one it
  // already holds.
  if (!va || !vb) return false;
  return *va > *vb;
}

bool is_ed25519_signature(std::string_view text) {
  auto bytes = base64::decode(text::trim_unicode(text));
  // An Ed25519 signature is 64 bytes long; blanks around the base64 text are ignored.
  return bytes && bytes->size() == 64;
}

// Expects base64 around the whole text of a minisign signature and searches the decoded lines. The
// prefix must open a line, so "untrusted comment: " does not match.
bool is_minisign_signature(std::string_view text) {
  auto bytes = base64::decode(text::trim_unicode(text));
  if (!bytes) return false;
  std::string_view decoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!text::is_utf8(decoded)) return false;
  while (true) {
    size_t nl = decoded.find('\n');
    std::string_view line = decoded.substr(0, nl);
    if (line.ends_with('\r') && nl != decoded.npos) line.remove_suffix(1);
    if (line.starts_with("trusted comment: ")) return true;
    if (nl == decoded.npos) return false;
    decoded.remove_prefix(nl + 1);
  }
}

FeedCheck check_appcast(std::string_view address, std::chrono::milliseconds limit) {
  auto fetched = health::fetch(address, limit);
  FeedCheck r = feed_result(address, "sparkle", fetched.check);
  // Without a body there is nothing to parse, and entries and newest_version stay unset.
  if (fetched.body) {
    auto items = appcast::parse_appcast(*fetched.body);
    if (!items) {
      r.problems.push_back(items.error().display());
    } else if (items->empty()) {
      r.problems.push_back("the appcast has no items");
    } else {
      r.entries = items->size();
      // Among equal items the earliest in the document stays.
      const appcast::AppcastItem* best = &items->front();
      for (const auto& item : *items)
        if (newer(item, *best)) best = &item;
      // The short version names the item in the result and in each problem; the build text stands
      // in if it is empty.
      const std::string& v = best->short_version.empty() ? best->version : best->short_version;
      r.newest_version = v;
      r.signature_present = !text::trim_unicode(best->signature).empty();
      if (!r.signature_present)
        r.problems.push_back(fmt::format("{} has no sparkle:edSignature", v));
      else if (!is_ed25519_signature(best->signature))
        r.problems.push_back(fmt::format("{}: sparkle:edSignature is not a 64-byte base64 signature", v));
      if (best->url.empty()) {
        r.problems.push_back(fmt::format("{} has no download URL", v));
      } else {
        const auto& download = check_download(r, v, best->url, limit);
        // Sizes are compared only if the download answered and the server stated a length.
        if (download.ok && download.content_length && *download.content_length != best->length)
          r.problems.push_back(fmt::format("{}: the appcast says {} bytes but the server sends {}", v, best->length,
                                           *download.content_length));
      }
    }
  }
  // Has to follow all checks, since any of them may have added a problem.
  r.ok = r.feed.ok && r.problems.empty();
  return r;
}
FeedCheck check_appcast(std::string_view address) { return check_appcast(address, health::kLimit); }

FeedCheck check_tauri_feed(std::string_view address, std::chrono::milliseconds limit) {
  auto fetched = health::fetch(address, limit);
  FeedCheck r = feed_result(address, "tauri", fetched.check);
  // Stays false if the feed has no body, does not parse or lists no platforms, so
  // signature_present cannot be true for an empty feed.
  bool all_signed = false;
  if (fetched.body) {
    auto latest = tauri::parse_tauri_latest(*fetched.body);
    if (!latest) {
      r.problems.push_back(latest.error().display());
    } else {
      r.newest_version = latest->version;
      r.entries = latest->platforms.size();
      if (latest->platforms.empty()) r.problems.push_back("latest.json lists no platforms");
      all_signed = !latest->platforms.empty();
      // The map holds the keys in byte order.
      for (const auto& [key, platform] : latest->platforms) {
        if (!is_minisign_signature(platform.signature)) {
          // One bad platform is enough to clear the flag, but the loop goes on so that each
          // platform gets its own report.
          all_signed = false;
          r.problems.push_back(fmt::format("{}: no valid updater signature", key));
        }
        // Runs even after a bad signature, so both problems appear at once. The limit is passed
        // anew for each platform, so the total time grows with their number.
        check_download(r, key, platform.url, limit);
      }
    }
  }
  r.signature_present = all_signed;
  r.ok = r.feed.ok && r.problems.empty();
  return r;
}
FeedCheck check_tauri_feed(std::string_view address) { return check_tauri_feed(address, health::kLimit); }

}  // namespace pl::release::feed_check
