#include "pl/publish/release_record.hpp"

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/registry.hpp"
#include "pl/release/history.hpp"
#include "pl/release/semver.hpp"
#include "pl/store/store.hpp"

namespace pl::publish::release_record {

namespace {

namespace history = pl::release::history;
namespace semver = pl::release::semver;
using history::Release;
using history::ReleaseState;
using Releases = std::vector<Release>;

std::optional<semver::Version> version_of(std::string_view text) {
  auto v = semver::parse_release_form(text);
  return v ? std::optional(std::move(*v)) : std::nullopt;
}

// A code host's release keeps the tag it made.
bool keeps_tag(std::string_view kind) {
  return std::ranges::any_of(registry::built(),
                             [&](const DestinationInfo& info) { return info.kind == kind && info.keeps_tag; });
}

void merge(Release& r, const PublishInput& input, const PublishResult& result, std::string_view job_id,
           std::string_view kept_as, const std::vector<history::SentFile>& sent, const Did& did) {
  // What sent nothing leaves a release that went out as it stands.
  const bool out = r.state == ReleaseState::published || r.state == ReleaseState::superseded;
  if (!(did.nothing && out)) {
    r.state = ReleaseState::published;
    r.left_by_hand.clear();
  }
  // A prerelease is on the record under the channel it went out on.
  r.channel = channel::effective(r.channel, r.version);
  if (std::ranges::find(r.publishes, job_id) == r.publishes.end()) r.publishes.emplace_back(job_id);
  const std::string label = kept_as.empty() ? input.config.label : std::string(kept_as);
  if (!did.tag.empty()) r.tags[label] = did.tag;
  if (result.url && !result.url->empty()) r.urls[label] = *result.url;
  if (result.remote_id && !result.remote_id->empty()) r.remotes[label] = *result.remote_id;
  // The last publish to a destination says what it holds of this version.
  if (!sent.empty()) r.sent[label] = sent;
  if (keeps_tag(input.config.kind)) r.tag = common::tag(input);
  if (r.artifacts.empty()) r.artifacts = input.artifacts;
  if (text::trim_unicode(r.notes).empty()) r.notes = input.notes;
}

}  // namespace

Status record_published(const store::Store& store, const PublishInput& input, const PublishResult& result,
                        std::string_view job_id, std::string_view kept_as,
                        const std::vector<history::SentFile>& sent, const Did& did) {
  // A path that is not UTF-8 cannot be stored as JSON text.
  for (const auto& a : input.artifacts) PL_TRY(model::check_paths(a));
  return store.update_doc<Releases>(input.product.id, history::kReleasesDoc, [&](Releases& list) {
    auto it = std::ranges::find_if(list, [&](const Release& r) { return r.version == input.version; });
    if (it == list.end()) {
      list.emplace_back(input.version, channel::effective(input.channel, input.version));  // created now
      it = std::prev(list.end());
    }
    merge(*it, input, result, job_id, kept_as, sent, did);
    const std::string version = it->version;
    const model::Channel channel = it->channel;
    auto mine = version_of(version);
    if (mine && !did.nothing) {
      for (Release& r : list) {
        if (r.version == version || r.state != ReleaseState::published) continue;
        // A stable release replaces the prereleases below it too (whatever
        // channel their records say); a prerelease replaces only those of its
        // own channel, never a stable release.
        const model::Channel theirs_on = channel::effective(r.channel, r.version);
        if (channel == model::Channel::stable ? r.channel != channel && !channel::prerelease(r.version)
                                              : theirs_on != channel)
          continue;
        auto theirs = version_of(r.version);
        if (!theirs) continue;
        // A release above it stays current, unless the person moved the tag
        // back to this one, or a site's files took its place there (a server
        // serves what it was sent last).
        const bool took_place = input.moves_back || input.sends;
        if (*theirs < *mine || (took_place && *theirs > *mine)) r.state = ReleaseState::superseded;
      }
    }
    history::sort_newest_first(list);
  });
}

Status note_commit(const store::Store& store, std::string_view product_id, std::string_view version,
                   const std::optional<std::string>& commit) {
  if (!commit) return {};
  auto wanted = [&](const Release& r) { return r.version == version; };
  // Nothing to do writes nothing; the check is repeated under the lock.
  const Releases seen = history::releases(store, product_id);
  auto known = std::ranges::find_if(seen, wanted);
  if (known == seen.end() || known->commit) return {};
  return store.update_doc<Releases>(product_id, history::kReleasesDoc, [&](Releases& list) {
    auto it = std::ranges::find_if(list, wanted);
    if (it != list.end() && !it->commit) it->commit = *commit;
  });
}

}  // namespace pl::publish::release_record
