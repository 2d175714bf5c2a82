#pragma once
// Live feed checks: a published Sparkle appcast or Tauri latest.json is
// fetched, read, its newest entry picked, its signatures tested and its
// downloads checked. Every problem becomes a sentence of the result; nothing
// fails towards the caller.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/release/health.hpp"

namespace pl::appcast {
struct AppcastItem;
}

namespace pl::release::feed_check {

struct FeedCheck {
  std::string url;   // as the caller gave it
  bool ok = false;   // the feed answered ok and no problem was found
  std::string kind;  // "sparkle" or "tauri"
  health::HealthCheck feed;
  std::optional<std::string> newest_version;
  uint64_t entries = 0;  // appcast items or latest.json platforms
  std::vector<health::HealthCheck> downloads;
  bool signature_present = false;
  std::vector<std::string> problems;
  friend bool operator==(const FeedCheck&, const FeedCheck&) = default;
};

FeedCheck check_appcast(std::string_view address);
FeedCheck check_tauri_feed(std::string_view address);
// The start of a check: the feed's record, and its one problem when it is not ok.
FeedCheck feed_result(std::string_view address, std::string_view kind, health::HealthCheck feed);
// Whether a is newer than b: build numbers when both have one, else semantic versions.
bool newer(const appcast::AppcastItem& a, const appcast::AppcastItem& b);
// Standard base64 of exactly 64 bytes, white space around allowed; not verified.
bool is_ed25519_signature(std::string_view text);
// Standard base64 of UTF-8 text with a line starting "trusted comment: ".
bool is_minisign_signature(std::string_view text);

// The same with another time limit per request (tests and pl-probe).
FeedCheck check_appcast(std::string_view address, std::chrono::milliseconds limit);
FeedCheck check_tauri_feed(std::string_view address, std::chrono::milliseconds limit);

}  // namespace pl::release::feed_check

template <>
struct pl::json::Record<pl::release::feed_check::FeedCheck> {
  using T = pl::release::feed_check::FeedCheck;
  static constexpr std::string_view name = "FeedCheck";
  static constexpr auto fields = std::tuple_cat(
      pl::release::health::check_fields<T>(),
      std::make_tuple(Field<&T::kind>{"kind", Need::Required}, Field<&T::feed>{"feed", Need::Required},
      Field<&T::newest_version>{"newest_version", Need::Optional, Emit::NullIfAbsent},
      Field<&T::entries>{"entries", Need::Required}, Field<&T::downloads>{"downloads", Need::Required},
      Field<&T::signature_present>{"signature_present", Need::Required},
      Field<&T::problems>{"problems", Need::Required}));
};
