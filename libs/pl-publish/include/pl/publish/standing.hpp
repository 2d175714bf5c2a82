#pragma once
// Where a version stands at one destination by Portlark's records: the tag a
// publish of it would move ("latest", npm's "beta"), the release that tag
// points at there now, and whether this version is below it, is it, or went
// there before. A release never moves a channel's tag back without the
// person's word: filing, the release's preview and `releases` read this.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/model/product.hpp"
#include "pl/publish/history.hpp"
#include "pl/release/history.hpp"

namespace pl::publish {
class Destination;
}

namespace pl::publish::standing {

struct Standing {
  std::string name;  // the destination as plans name it, told apart from a twin
  std::string tag;   // the tag a publish of the version moves
  std::optional<std::string> current;  // the version that tag points at there now
  bool below = false;  // the version ranks below `current`
  bool here = false;   // the tag points at this version already
  bool sent = false;   // a publish of this version went through there before
  bool ranked = false; // installs there get the highest version, whatever was sent last
  // The tag of the version's own line, where the kind keeps tags of its own.
  std::optional<std::string> line_tag;
  std::optional<std::string> line_current;  // the version that line's tag points at there now
  bool below_line = false;                  // the version ranks below `line_current` too
};

// The standing of `version` at destination `index` of the product, by the
// publish history (newest first).
Standing of(const Destination& kind, const model::Product& product, size_t index, std::string_view version,
            const std::vector<history::PublishRecord>& newest_first);

// How the person asks a publish to move the tag back, in the asking front end's words.
std::string how_to_move(approvals::Requester requester);

// The plan's sentence for a version below the channel's current release:
// that it goes out on its own line and the tag stays (`how` the person
// would move it back instead), that its own line's tag is past it too (no
// request is filed then), that the tag moves back as the person chose,
// or (a kind without tags) that it takes the current release's place. None
// when it is not below.
std::optional<std::string> below_note(const Standing& s, std::string_view version, bool moving_back,
                                      std::string_view how);

// A prerelease of a version already out as a stable release (by these
// release records) ranks below it: the sentence that says so, else none.
std::optional<std::string> after_its_stable(const std::vector<release::Release>& releases, std::string_view version);

// The sentence for a publish that would do nothing: the version went there
// and the tag points at it already. None otherwise.
std::optional<std::string> nothing_to_do(const Standing& s, std::string_view version);

// What each of the product's destinations holds by the records: its name
// and each tag with the version it points at; a destination no record
// names has no tags.
struct Held {
  std::string name;
  std::map<std::string, std::string> tags;
};
std::vector<Held> held(const model::Product& product, const std::vector<history::PublishRecord>& newest_first);
// "latest 1.1.0, latest-1.0 1.0.5"; "nothing yet" without tags.
std::string tags_text(const Held& h);

}  // namespace pl::publish::standing
