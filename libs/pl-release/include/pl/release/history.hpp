#pragma once
// A product's release history: one Release record per exact version text, kept
// newest first in the product document "releases".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/platform.hpp"

namespace pl::store {
class Store;
}

namespace pl::release::history {

enum class ReleaseState : uint8_t { draft, published, superseded, rolled_back, partly_rolled_back, withdrawn };
// "Draft", "Published", "Superseded", "RolledBack", "PartlyRolledBack", "Withdrawn".
std::string_view display_name(ReleaseState s);

// One file as a publish sent it: its name as it went ("App.dmg", a folder's
// "site/index.html"), its size and its SHA-256, read from the private copy
// that was sent.
struct SentFile {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const SentFile&, const SentFile&) = default;
};

struct Release {
  std::string version;  // free text, the record's identity (1.2.0 and v1.2.0 differ)
  model::Channel channel = model::Channel::stable;
  std::string created;  // RFC 3339, UTC
  std::string notes;    // Markdown
  std::vector<model::Artifact> artifacts;
  std::optional<std::string> commit;
  std::optional<std::string> tag;
  std::vector<std::string> publishes;  // destinations that published it, in order
  ReleaseState state = ReleaseState::draft;
  std::map<std::string, std::string> urls;     // destination -> public address
  std::map<std::string, std::string> remotes;  // destination -> the service's id
  std::vector<std::string> left_by_hand;       // after a partial rollback
  // destination -> the files its last publish of this version sent
  std::map<std::string, std::vector<SentFile>> sent;

  Release() = default;
  // A new draft created now; nothing is saved.
  Release(std::string version, model::Channel channel);

  friend bool operator==(const Release&, const Release&) = default;
};

inline constexpr std::string_view kReleasesDoc = "releases";

// Stores a copy (replacing the record of the same version, else adding one)
// in one locked update of "releases".
Status save_release(const store::Store& store, std::string_view product_id, const Release& release);
// Newest first; the store's error when the document cannot be read.
Result<std::vector<Release>> try_releases(const store::Store& store, std::string_view product_id);
// Newest first; an unreadable history reads as empty.
std::vector<Release> releases(const store::Store& store, std::string_view product_id);
// The commit of the newest published release, trimmed; none when that
// release has none.
std::optional<std::string> last_published_commit(const store::Store& store, std::string_view product_id);

// Whether a comes before b: the later `created` first (a parseable one before
// one that does not parse), then the higher version, then the greater text.
bool comes_before(const Release& a, const Release& b);
// A stable sort by comes_before. Insertion sort: defined for any comparator,
// including one that is not a strict weak ordering (versions mixing semantic
// and free text), and histories are short.
void sort_newest_first(std::vector<Release>& list);

}  // namespace pl::release::history

namespace pl::release {
using history::Release;
using history::ReleaseState;
}  // namespace pl::release

template <>
struct pl::json::Enum<pl::release::history::ReleaseState> {
  static constexpr std::string_view names[] = {"draft",       "published",          "superseded",
                                               "rolled_back", "partly_rolled_back", "withdrawn"};
};

template <>
struct pl::json::Record<pl::release::history::SentFile> {
  using T = pl::release::history::SentFile;
  static constexpr std::string_view name = "SentFile";
  static constexpr auto fields =
      std::make_tuple(Field<&T::name>{"name", Need::Required}, Field<&T::size>{"size", Need::Required},
                      Field<&T::sha256>{"sha256", Need::Required});
};

// Every key is always written, but what was sent: a release no publish sent
// files for reads as it did before.
template <>
struct pl::json::Record<pl::release::history::Release> {
  using T = pl::release::history::Release;
  static constexpr std::string_view name = "Release";
  static constexpr auto fields = std::make_tuple(
      Field<&T::version>{"version", Need::Required}, Field<&T::channel>{"channel", Need::Default},
      Field<&T::created>{"created", Need::Required}, Field<&T::notes>{"notes", Need::Default},
      Field<&T::artifacts>{"artifacts", Need::Default},
      Field<&T::commit>{"commit", Need::Optional, Emit::NullIfAbsent},
      Field<&T::tag>{"tag", Need::Optional, Emit::NullIfAbsent}, Field<&T::publishes>{"publishes", Need::Default},
      Field<&T::state>{"state", Need::Default}, Field<&T::urls>{"urls", Need::Default},
      Field<&T::remotes>{"remotes", Need::Default}, Field<&T::left_by_hand>{"left_by_hand", Need::Default},
      Field<&T::sent>{"sent", Need::Default, Emit::OmitIfEmpty});
};
