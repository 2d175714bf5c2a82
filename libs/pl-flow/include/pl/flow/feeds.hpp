#pragma once
// Update feeds: which updater a product's app uses, where its released files
// are downloaded from and where its feed file will be found, the caution when
// a beta feed would land where stable installs read, and writing the feed of
// a release (Sparkle appcast, Tauri latest.json, electron-updater latest*.yml)
// while keeping the older entries installed copies still need.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"
#include "pl/release/appcast.hpp"

namespace pl {
class Context;
}
namespace pl::secrets {
class Secrets;
}

namespace pl::flow::feeds {

namespace fs = std::filesystem;

// The web address in front of GitHub's download and feed paths.
std::string github_web();

struct FeedOutcome {
  std::vector<model::Artifact> written;  // the feed files
  std::vector<model::Artifact> served;   // the release files the feeds point at
  std::vector<std::string> notes;
  friend bool operator==(const FeedOutcome&, const FeedOutcome&) = default;
};

// "tauri", "electron" or "sparkle"; none when every target is for a platform
// without an updater.
std::optional<std::string> updater(const model::Product& product);

// ---- Update keys: "sparkle" for a Mac app, "tauri" for a Tauri app

// The update-key kind the product needs, or the one asked for; refused for a
// product without an updater and for an Electron app.
Result<std::string> key_kind(const model::Product& product, std::optional<std::string_view> requested = std::nullopt);
// Makes the product's key of that kind when it has none and gives its public
// key; refused when the project already signs with a key this Mac lacks.
Result<std::string> update_key(Context& ctx, const model::Product& product,
                               std::optional<std::string_view> requested = std::nullopt);
// Whether the secret store holds the product's key of that kind.
bool has_update_key(secrets::Secrets& secrets, const model::Product& product,
                    std::optional<std::string_view> requested = std::nullopt);

// Where a version's files are downloaded from, and the destination that says
// so (none for a "download_url" setting).
struct Home {
  std::string base;
  std::optional<model::DestinationConfig> destination;
};
std::optional<Home> home(const model::Product& product, std::string_view version);
std::optional<std::string> download_base(const model::Product& product, std::string_view version);
// The public address of a feed file on the home destination.
std::optional<std::string> feed_url(const model::Product& product, std::string_view file_name);

// The feed's public address and the place in the app that must name it.
struct FeedAddress {
  std::string url;
  std::string place;
};
std::optional<FeedAddress> feed_address(const model::Product& product);
// The caution when a beta is in play and the home would serve its feed badly.
std::optional<std::string> feed_caution(const model::Product& product);

// The keys of latest.json's platform map a file fills.
std::vector<std::string> tauri_platform_keys(const model::Artifact& file,
                                             std::optional<detect::artifact::Os> os, detect::artifact::Arch arch);

// The file name of a path, lower-cased; empty without one.
std::string lower_name(const fs::path& path);
// GitHub's stored name on a GitHub release download base; else the name.
std::string served_name(std::string_view base, std::string_view file_name);
// One percent-encoded path segment ("-._~", letters and digits stay).
std::string encode_segment(std::string_view segment);
// The download address of a release file under the base.
std::string download_url(std::string_view base, const fs::path& file);
// The one folder of the files, or the product's default package folder.
fs::path feed_dir(const model::Product& product, const std::vector<model::Artifact>& files);
// Writes the feed file atomically and gives its Artifact (kind "feed").
Result<model::Artifact> write_text(const fs::path& dir, std::string_view name, std::string_view text);
// Release notes in Markdown as the small HTML an appcast carries.
std::string notes_html(std::string_view markdown);
// The new item first, then the older ones not already there (by short
// version, else build version), at most 20.
std::vector<appcast::AppcastItem> merge_items(appcast::AppcastItem item,
                                              const std::vector<appcast::AppcastItem>& in_file,
                                              const std::vector<appcast::AppcastItem>& history);

// ---- The appcast that is live now, read before a Sparkle feed is written

// The live appcast's entries, so older versions keep theirs in the new feed,
// or none with the sentence that tells the person why. None and no sentence
// when the context is offline, the product publishes no appcast or the
// address answers 404 (nothing published yet).
struct LiveAppcast {
  std::vector<appcast::AppcastItem> items;
  std::optional<std::string> note;
};
LiveAppcast live_appcast(const Context& ctx, const model::Product& product);
// The same with another time limit for the request (tests).
LiveAppcast live_appcast(const Context& ctx, const model::Product& product, std::chrono::milliseconds limit);

// Writes the feed of a release for the updater kind; `app` is the newest
// built app bundle, `history` the older appcast items of the live feed.
Result<FeedOutcome> write_feed_with_history(Context& ctx, const model::Product& product, std::string_view kind,
                                            std::string_view version, model::Channel channel,
                                            std::string_view notes, const std::vector<model::Artifact>& files,
                                            const std::optional<fs::path>& app, std::string_view base,
                                            const std::vector<appcast::AppcastItem>& history);

}  // namespace pl::flow::feeds

template <>
struct pl::json::Record<pl::flow::feeds::FeedOutcome> {
  using T = pl::flow::feeds::FeedOutcome;
  static constexpr std::string_view name = "FeedOutcome";
  static constexpr auto fields =
      std::make_tuple(Field<&T::written>{"written", Need::Default}, Field<&T::served>{"served", Need::Default},
                      Field<&T::notes>{"notes", Need::Default});
};
