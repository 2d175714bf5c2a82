#pragma once
// Sparkle appcasts: rendering the RSS document a self-updating macOS app
// reads, and reading an existing one back so that old entries are written
// again exactly as they stood.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/platform.hpp"

namespace pl::appcast {

inline constexpr std::string_view sparkle_ns = "http://www.andymatuschak.org/xml-namespaces/sparkle";
inline constexpr std::string_view dc_ns = "http://purl.org/dc/elements/1.1/";

struct AppcastItem {
  std::string version;        // sparkle:version, the build number
  std::string short_version;  // sparkle:shortVersionString and the item's title
  std::string url;            // the enclosure's download address
  std::string signature;      // base64 Ed25519 signature of the download
  std::string notes;          // release notes as HTML
  std::string pub_date;       // as given (callers give RFC 3339)
  std::optional<std::string> minimum_system_version;
  // The item's own XML as read from an appcast; when present it is written
  // back in place of building the item.
  std::optional<std::string> raw;
  uint64_t length = 0;
  model::Channel channel = model::Channel::stable;

  friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

// The whole appcast document; items are written in the order given.
std::string appcast(std::string_view title, std::span<const AppcastItem> items);
// The escaping of every element text and attribute value.
std::string esc(std::string_view text);
// The items of an appcast in document order; each has `raw` set.
Result<std::vector<AppcastItem>> parse_appcast(std::string_view text);

}  // namespace pl::appcast

template <>
struct pl::json::Record<pl::appcast::AppcastItem> {
  using T = pl::appcast::AppcastItem;
  static constexpr std::string_view name = "AppcastItem";
  static constexpr auto fields = std::make_tuple(
      Field<&T::version>{"version", Need::Required}, Field<&T::short_version>{"short_version", Need::Required},
      Field<&T::url>{"url", Need::Required}, Field<&T::signature>{"signature", Need::Required},
      Field<&T::notes>{"notes", Need::Required}, Field<&T::pub_date>{"pub_date", Need::Required},
      Field<&T::minimum_system_version>{"minimum_system_version", Need::Optional, Emit::NullIfAbsent},
      Field<&T::raw>{"raw", Need::Optional, Emit::NullIfAbsent}, Field<&T::length>{"length", Need::Required},
      Field<&T::channel>{"channel", Need::Required});
};
