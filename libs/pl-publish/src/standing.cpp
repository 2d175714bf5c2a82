/*
 * Works out how a version compares with what the publish records say a destination's tags hold,
 * and puts the answer into words. `of` reads the records into a Standing; below_note and
 * nothing_to_do then decide from that and the version. after_its_stable looks at releases instead
 * of records, and held with tags_text lists the tags of a product's destinations.
 */
#include "pl/publish/standing.hpp"

#include <fmt/format.h>

#include "pl/publish/destination.hpp"
#include "pl/publish/request.hpp"
#include "pl/release/semver.hpp"

namespace pl::publish::standing {

namespace semver = pl::release::semver;

Standing of(const Destination& kind, const model::Product& product, size_t index, std::string_view version,
            const std::vector<history::PublishRecord>& newest_first) {
  Standing s;
  // An index past the end gives a Standing with nothing filled in, not an error.
  if (index >= product.destinations.size()) return s;
  const model::DestinationConfig& dest = product.destinations[index];
  s.name = told_apart_name(product, index);
  s.tag = kind.channel_tag(dest.channel, version);
  s.line_tag = kind.line_tag(dest.channel, version);
  s.ranked = kind.info().ranks_versions;
  const auto held = history::holding(newest_first, product, index);
  if (auto at = held.find(s.tag); at != held.end()) s.current = at->second;
  // One matching record is enough, however old. Failed, still processing and by-hand publishes do
  // not count as sent.
  for (const history::PublishRecord& line : newest_first)
    if (line.version == version && line.ok && !line.by_hand && !line.processing &&
        history::is_of(line, product, index))
      s.sent = true;
  if (s.line_tag)
    if (auto at = held.find(*s.line_tag); at != held.end()) {
      s.line_current = at->second;
      auto mine = semver::parse_release_form(version);
      auto theirs = semver::parse_release_form(at->second);
      // When either version does not parse, the flag stays false: it means known to be below, not
      // merely different.
      s.below_line = mine && theirs && *mine < *theirs;
    }
  if (s.current) {
    s.here = *s.current == version;
    auto mine = semver::parse_release_form(version);
    auto theirs = semver::parse_release_form(*s.current);
    s.below = mine && theirs && *mine < *theirs;
  }
  return s;
}

std::string how_to_move(approvals::Requester requester) {
  switch (requester) {
    case approvals::Requester::app: return "tick Move the tag back when you publish it";
    case approvals::Requester::mcp: return "ask the person to publish it with --move-latest";
    case approvals::Requester::cli: break;
  }
  return "publish it with --move-latest";
}

// Only a stable release with the same three numbers counts: 2.0.0-rc.1 is matched by 2.0.0, not by
// 2.0.1. A version that does not parse, or is itself stable, gives no note.
std::optional<std::string> after_its_stable(const std::vector<release::Release>& releases, std::string_view version) {
  auto v = semver::parse_release_form(version);
  if (!v || v->pre.empty()) return std::nullopt;
  for (const release::Release& r : releases) {
    if (r.state != release::ReleaseState::published && r.state != release::ReleaseState::superseded) continue;
    auto theirs = semver::parse_release_form(r.version);
    if (!theirs || !theirs->pre.empty() || theirs->major != v->major || theirs->minor != v->minor ||
        theirs->patch != v->patch)
      continue;
    return fmt::format(
        "{} is a prerelease of {}, which is out already as a stable release: versions rank it below {}, so only "
        "those who ask for {} get it.",
        version, r.version, r.version, version);
  }
  return std::nullopt;
}

// The order of the cases matters: a ranked index comes first, then a choice to move back, and only
// then the line tag. Take 1.9.5 against a current 2.0.0. With its line tag at 1.9.4 it goes out
// under that tag; with the line tag at 1.9.6 no tag can take it without moving back; with no line
// tag it takes the place of 2.0.0.
std::optional<std::string> below_note(const Standing& s, std::string_view version, bool moving_back,
                                      std::string_view how) {
  if (!s.below || !s.current) return std::nullopt;
  // No tag to move there: the index itself hands out the highest version.
  if (s.ranked)
    return fmt::format(
        "{} is below {}, the current release on {}: installs go on getting {}, the highest version there; {} is for "
        "those who ask for it by its version.",
        version, *s.current, s.name, *s.current, version);
  const std::string head =
      fmt::format("{} is below {}, the current release on {}'s {}", version, *s.current, s.name, s.tag);
  if (moving_back)
    return fmt::format("{}: {} moves back to {}, as you chose, so plain installs get {} in place of {}.", head, s.tag,
                       version, version, *s.current);
  // Its own line's tag is past it too: no tag takes it without moving back.
  if (s.line_tag && s.below_line && s.line_current)
    return fmt::format(
        "{}, and below {}, which its own line's tag {} points at there, so it could go out only by moving one of "
        "them back. Give it a version above {}, or, to move {} back to {}, {}.",
        head, *s.line_current, *s.line_tag, *s.line_current, s.tag, version, how);
  if (s.line_tag)
    return fmt::format("{}, so it goes out under its own tag {} and {} stays at {}. To move {} back to {}, {}.", head,
                       *s.line_tag, s.tag, *s.current, s.tag, version, how);
  return fmt::format("{}: publishing it puts {} in the place of {} there.", head, version, *s.current);
}

// Both conditions are needed: 1.4.0 may have been sent while the tag has since moved to 1.5.0, and
// then publishing it again still has something to change.
std::optional<std::string> nothing_to_do(const Standing& s, std::string_view version) {
  if (!s.sent || !s.here) return std::nullopt;
  return fmt::format(
      "{} went to {} already and its {} points at it, so there is nothing to send and nothing was filed. Raise the "
      "version to publish something new.",
      version, s.name, s.tag);
}

// Gives one entry per destination, in the product's order, also where no tag is held; tags_text
// turns such an entry into "nothing yet".
std::vector<Held> held(const model::Product& product, const std::vector<history::PublishRecord>& newest_first) {
  std::vector<Held> out;
  for (size_t i = 0; i < product.destinations.size(); ++i)
    out.push_back(Held{told_apart_name(product, i), history::holding(newest_first, product, i)});
  return out;
}

std::string tags_text(const Held& h) {
  if (h.tags.empty()) return "nothing yet";
  std::string out;
  // The pairs are joined as in "latest 2.0.0, next 2.1.0-rc.1".
  for (const auto& [tag, version] : h.tags) out += fmt::format("{}{} {}", out.empty() ? "" : ", ", tag, version);
  return out;
}

}  // namespace pl::publish::standing
