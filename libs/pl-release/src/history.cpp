/*
 * Keeps the release records of a product in one stored document, newest first. Saving replaces or
 * adds a record inside a store update and sorts the list, and reading sorts it again, so callers
 * can rely on the order whatever was stored. `last_published_commit` depends on that order to find
 * the newest published release.
 */
#include "pl/release/history.hpp"

#include <algorithm>

#include "pl/base/dates.hpp"
#include "pl/json/codec.hpp"
#include "pl/release/semver.hpp"
#include "pl/store/store.hpp"
#include "pl/base/text.hpp"

namespace pl::release::history {

namespace {

// What the order looks at, parsed once per record.
struct SortKey {
  std::optional<dates::Parsed> created;
  std::optional<semver::Version> version;
  // Points into the record the key was made from, so that record must stay in place while the key
  // is compared.
  const std::string* text;
};

SortKey key_of(const Release& r) {
  auto v = semver::parse_release_form(r.version);
  return SortKey{dates::parse_rfc3339(r.created), v ? std::optional(std::move(*v)) : std::nullopt, &r.version};
}

bool key_before(const SortKey& a, const SortKey& b) {
  // A record with a readable date comes before one without. Equal dates, or none on both sides,
  // leave it to the version: 1.10.0 comes before 1.9.0, which byte order alone would reverse.
  if (a.created.has_value() != b.created.has_value()) return a.created.has_value();
  if (a.created && *a.created != *b.created) return *a.created > *b.created;
  if (a.version && b.version) return *a.version > *b.version;
  // Byte order (char_traits compares as unsigned char); the greater text first.
  return *a.text > *b.text;
}

}  // namespace

std::string_view display_name(ReleaseState s) {
  // The state's number is the index, so the names must follow the order of the enumerators.
  static constexpr std::string_view names[] = {"Draft",      "Published",        "Superseded",
                                               "RolledBack", "PartlyRolledBack", "Withdrawn"};
  return names[static_cast<size_t>(s)];
}

Release::Release(std::string version, model::Channel channel)
    : version(std::move(version)), channel(channel), created(dates::now_rfc3339()) {}

bool comes_before(const Release& a, const Release& b) { return key_before(key_of(a), key_of(b)); }

void sort_newest_first(std::vector<Release>& list) {
  std::vector<SortKey> keys;
  keys.reserve(list.size());
  for (const Release& r : list) keys.push_back(key_of(r));
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable insertion sort: an element moves only past those it strictly
  // comes before.
  for (size_t i = 1; i < order.size(); ++i) {
    size_t x = order[i], j = i;
    while (j > 0 && key_before(keys[x], keys[order[j - 1]])) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = x;
  }
  std::vector<Release> sorted;
  sorted.reserve(list.size());
  // Records move only now, after the last comparison, because the keys point at their version
  // texts.
  for (size_t i : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

Status save_release(const store::Store& store, std::string_view product_id, const Release& release) {
  // A path that is not UTF-8 cannot be stored as JSON text.
  for (const auto& a : release.artifacts) PL_TRY(model::check_paths(a));
  return store.update_doc<std::vector<Release>>(product_id, kReleasesDoc, [&](std::vector<Release>& list) {
    // Versions match by exact text, so saving the same version again replaces its record.
    auto it = std::find_if(list.begin(), list.end(), [&](const Release& r) { return r.version == release.version; });
    if (it != list.end())
      *it = release;
    else
      list.push_back(release);
    sort_newest_first(list);
  });
}

Result<std::vector<Release>> try_releases(const store::Store& store, std::string_view product_id) {
  std::optional<std::vector<Release>> list = PL_TRY(store.doc<std::vector<Release>>(product_id, kReleasesDoc));
  // A product without the document has no releases yet, which is no error.
  if (!list) return std::vector<Release>{};
  sort_newest_first(*list);
  return std::move(*list);
}

std::vector<Release> releases(const store::Store& store, std::string_view product_id) {
  // A failed read looks like an empty list here; a caller that must tell them apart uses
  // `try_releases`.
  auto list = try_releases(store, product_id);
  return list ? std::move(*list) : std::vector<Release>{};
}

std::optional<std::string> last_published_commit(const store::Store& store, std::string_view product_id) {
  std::vector<Release> list = releases(store, product_id);
  auto it = std::find_if(list.begin(), list.end(), [](const Release& r) { return r.state == ReleaseState::published; });
  // Only the newest published release counts.
  if (it == list.end() || !it->commit) return std::nullopt;
  std::string_view commit = text::trim_unicode(*it->commit);
  if (commit.empty()) return std::nullopt;
  return std::string(commit);
}

}  // namespace pl::release::history
