#pragma once
// A product's publish history: the document "publish-history", one line per
// publish attempt that reached its end, oldest first on disk. Appends are
// serialised by the store's documents lock; readers take no lock.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"

namespace pl::store {
class Store;
}

namespace pl::publish::history {

inline constexpr std::string_view kDocument = "publish-history";

struct PublishRecord {
  std::string at;           // RFC 3339, UTC
  std::string destination;  // the destination's label, not its kind
  std::string version;
  std::optional<std::string> build;
  model::Channel channel = model::Channel::stable;
  bool ok = false;
  bool by_hand = false;
  bool processing = false;
  uint64_t steps_left = 0;
  bool already = false;
  std::optional<std::string> url;
  std::string job_id;
  // The destination's kind and its place in the product when this ran, so a
  // rollback tells it from one that took its place; absent in older lines.
  std::optional<std::string> kind;
  std::optional<uint64_t> index;
  // The tag the version got there ("latest", "beta", "latest-1.0"): empty
  // when it moved none (nothing sent); absent in older lines, whose tag is
  // their channel's as the kind names it (tag_of).
  std::optional<std::string> tag;
  friend bool operator==(const PublishRecord&, const PublishRecord&) = default;
};

// The key of a stopped publish's error data that says where the
// destination's tag was found pointing ({"tag": "latest", "version":
// "1.1.0"}): the history keeps that version as found there, so the next
// request plans from it.
inline constexpr std::string_view kTagFound = "tag_found";

// The tag a line gave its version: its own, else, for an older line that
// went through, its channel's tag as the kind names it; none when it gave none.
std::optional<std::string> tag_of(const PublishRecord& line);
// Whether a line is of destination `index` of the product as it is now: by
// the kind and place it keeps, else (an older line) by its label when no
// other destination of the product has that label.
bool is_of(const PublishRecord& line, const model::Product& product, size_t index);
// What each tag of that destination points at by these lines (newest first,
// as try_history gives them): tag -> the version its newest line gave it.
std::map<std::string, std::string> holding(const std::vector<PublishRecord>& newest_first,
                                           const model::Product& product, size_t index);

// The line of `version` having reached the destination `dest` (at `index` in
// the product, when known) now, by the job `job_id`.
PublishRecord reached(const model::DestinationConfig& dest, std::optional<uint64_t> index, std::string_view version,
                      std::string_view job_id);

// Adds the record at the end of the product's list; the store's error otherwise.
Status append(const store::Store& store, std::string_view product_id, const PublishRecord& record);
// Newest first; empty without a document; the store's or the reading error.
Result<std::vector<PublishRecord>> try_history(const store::Store& store, std::string_view product_id);
// Newest first; empty whenever try_history would fail.
std::vector<PublishRecord> history(const store::Store& store, std::string_view product_id);
// When each version first went out: the time of its oldest publish that
// went through (or found it there already), by version.
std::map<std::string, std::string> went_out(const std::vector<PublishRecord>& newest_first);

}  // namespace pl::publish::history

template <>
struct pl::json::Record<pl::publish::history::PublishRecord> {
  using T = pl::publish::history::PublishRecord;
  static constexpr std::string_view name = "PublishRecord";
  static constexpr auto fields = std::make_tuple(
      Field<&T::at>{"at", Need::Required}, Field<&T::destination>{"destination", Need::Required},
      Field<&T::version>{"version", Need::Required}, Field<&T::build>{"build", Need::Default},
      Field<&T::channel>{"channel", Need::Required}, Field<&T::ok>{"ok", Need::Required},
      Field<&T::by_hand>{"by_hand", Need::Default}, Field<&T::processing>{"processing", Need::Default},
      Field<&T::steps_left>{"steps_left", Need::Default}, Field<&T::already>{"already", Need::Default},
      Field<&T::url>{"url", Need::Default}, Field<&T::job_id>{"job_id", Need::Required},
      Field<&T::kind>{"kind", Need::Optional, Emit::OmitIfAbsent}, Field<&T::index>{"index", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::tag>{"tag", Need::Optional, Emit::OmitIfAbsent});
};
