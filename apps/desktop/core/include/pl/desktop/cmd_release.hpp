#pragma once
// The release screen's look-ups that several commands share (a saved release
// by its exact version text, the plan of going back to one, the versions each
// kind of bump would give), and the steps of its feed, health check and
// updater key commands.

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/json/record.hpp"
#include "pl/release/appcast.hpp"
#include "pl/release/feed_check.hpp"
#include "pl/release/health.hpp"
#include "pl/release/history.hpp"
#include "pl/release/semver.hpp"
#include "pl/release/tauri.hpp"

namespace pl {
class Context;
}
namespace pl::store {
class Store;
}

namespace pl::desktop::cmd_release {

// The saved release whose version equals `version` exactly (1.2.0 and v1.2.0
// differ), or "There is no release {version}.".
std::expected<release::Release, std::string> find_release(const store::Store& store, std::string_view product_id,
                                                          std::string_view version);

// The plan of rolling the product back from its current release to the saved
// release `to`, without filing anything; the page's sentence when there is
// no such product or release.
std::expected<approvals::Plan, std::string> rollback_preview_of(const store::Store& store,
                                                                std::string_view product_id, std::string_view to);

// ---- Update feeds, feed health checks and updater keys

// A feed file written next to the main one.
struct FeedPart {
  std::string path;
  std::string text;
};

// A written feed: its main file, the other files of the same run, the web
// address it will have once published and the sentences for the person.
struct FeedFile {
  std::string kind;
  std::string path;
  std::string text;
  std::vector<FeedPart> more;
  std::optional<std::string> address;
  std::vector<std::string> notes;
};

// Writes the feed of kind "sparkle", "tauri" or "electron" for a saved
// release; `live` and `live_note` are what the live appcast gave (read
// before, off the blocking pool). Nothing half-written is left on a refusal.
std::expected<FeedFile, std::string> write_feed_with(Context& ctx, std::string_view product_id,
                                                     std::string_view version, std::string_view kind,
                                                     std::string_view base_url,
                                                     const std::vector<appcast::AppcastItem>& live,
                                                     const std::optional<std::string>& live_note);

// One stored check: "url" holds an address check, "appcast" and "tauri" a
// feed check; `at` is when it started.
struct UrlHealth {
  release::health::HealthCheck check;
  std::string at;
};
struct FeedHealth {
  release::feed_check::FeedCheck check;
  std::string at;
};
struct HealthResult {
  std::variant<UrlHealth, FeedHealth, FeedHealth> value;  // "url", "appcast", "tauri"
};

// The product's "health" document keeps this many results, newest first.
inline constexpr size_t kKeptHealth = 20;
// The new result in front; the oldest beyond kKeptHealth dropped.
void keep_health(std::vector<HealthResult>& results, HealthResult result);
// Checks the address (trimmed) as `kind` says and stores the result in front
// of the product's "health" document.
std::expected<HealthResult, std::string> health_check_of(const Context& ctx, std::string_view product_id,
                                                         std::string_view kind, std::string_view url,
                                                         std::chrono::milliseconds limit = release::health::kLimit);
// The stored results, newest first; empty when there are none or they cannot be read.
std::vector<HealthResult> health_history_of(const store::Store& store, std::string_view product_id);

// The Tauri updater bundles among a release's files (names ending in
// ".app.tar.gz", case included), in their order.
std::vector<std::filesystem::path> newest_bundles(const std::vector<model::Artifact>& files);
// Whether the product's stored Tauri key is the one its project trusts,
// judged with the bundles of its newest release.
std::expected<release::tauri::TauriKeyStatus, std::string> tauri_key_status_of(Context& ctx,
                                                                              std::string_view product_id);
// Stores the minisign secret key of the file at `path` when the project
// trusts it; then the key's status.
std::expected<release::tauri::TauriKeyStatus, std::string> import_tauri_key_of(Context& ctx,
                                                                              std::string_view product_id,
                                                                              const std::string& path,
                                                                              std::string_view password);
// One way up from the current version, as the release screen offers it.
struct BumpOption {
  release::Bump bump;
  std::string id;  // "patch", "minor", "major", "beta" or "alpha"
  model::Channel channel = model::Channel::stable;
  std::string version;  // what the bump gives
};

// The five bumps of `base` in the order patch, minor, major, beta, alpha; the
// first bump's error (for a base that is no version, the parse sentence).
std::expected<std::vector<BumpOption>, std::string> bump_options(
    std::string_view base, const std::optional<release::semver::Suggestion>& suggested = std::nullopt);

}  // namespace pl::desktop::cmd_release

template <>
struct pl::json::Record<pl::desktop::cmd_release::FeedPart> {
  using T = pl::desktop::cmd_release::FeedPart;
  static constexpr std::string_view name = "FeedPart";
  static constexpr auto fields =
      std::make_tuple(Field<&T::path>{"path", Need::Required}, Field<&T::text>{"text", Need::Required});
};

template <>
struct pl::json::Record<pl::desktop::cmd_release::FeedFile> {
  using T = pl::desktop::cmd_release::FeedFile;
  static constexpr std::string_view name = "FeedFile";
  static constexpr auto fields = std::make_tuple(
      Field<&T::kind>{"kind", Need::Required}, Field<&T::path>{"path", Need::Required},
      Field<&T::text>{"text", Need::Required}, Field<&T::more>{"more", Need::Required},
      Field<&T::address>{"address", Need::Optional, Emit::NullIfAbsent}, Field<&T::notes>{"notes", Need::Required});
};

template <>
struct pl::json::Record<pl::desktop::cmd_release::UrlHealth> {
  using T = pl::desktop::cmd_release::UrlHealth;
  static constexpr std::string_view name = "HealthResult::Url";
  static constexpr auto fields =
      std::make_tuple(Field<&T::check>{"check", Need::Required}, Field<&T::at>{"at", Need::Required});
};

template <>
struct pl::json::Record<pl::desktop::cmd_release::FeedHealth> {
  using T = pl::desktop::cmd_release::FeedHealth;
  static constexpr std::string_view name = "HealthResult::Feed";
  static constexpr auto fields =
      std::make_tuple(Field<&T::check>{"check", Need::Required}, Field<&T::at>{"at", Need::Required});
};

// Tagged by "kind" ("url", "appcast", "tauri"), written first.
template <>
struct pl::json::Codec<pl::desktop::cmd_release::HealthResult> {
  static constexpr std::array<std::string_view, 3> kinds = {"url", "appcast", "tauri"};
  static Status read(In in, pl::desktop::cmd_release::HealthResult& out);
  static void write(Writer& w, const pl::desktop::cmd_release::HealthResult& v);
  static Value to_value(const pl::desktop::cmd_release::HealthResult& v);
};

template <>
struct pl::json::Record<pl::desktop::cmd_release::BumpOption> {
  using T = pl::desktop::cmd_release::BumpOption;
  static constexpr std::string_view name = "BumpOption";
  static constexpr auto fields =
      std::make_tuple(Field<&T::bump>{"bump", Need::Required}, Field<&T::id>{"id", Need::Required},
                      Field<&T::channel>{"channel", Need::Required}, Field<&T::version>{"version", Need::Required});
};
