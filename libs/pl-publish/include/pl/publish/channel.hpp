#pragma once
// Which channel a publish really goes out on: a version with a prerelease part
// never becomes the latest stable release, whatever channel was asked for.
// Versions are read after trimming white space and dropping every leading "v".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/model/platform.hpp"

namespace pl::publish::channel {

// The version as these rules read it: trimmed, every leading "v" dropped.
std::string_view bare_version(std::string_view version);
// The text after the first "-" and before the first "+"; none when empty.
std::optional<std::string> prerelease(std::string_view version);
// The leading ASCII letters of the prerelease part, in lower case.
std::optional<std::string> pre_word(std::string_view version);
// A stable request with a prerelease version goes out as alpha or beta;
// any other channel is kept.
model::Channel effective(model::Channel channel, std::string_view version);
// The sentence for the plan when effective() changed the channel.
std::optional<std::string> note(model::Channel channel, std::string_view version);
// A prerelease channel as a sentence names it: "a beta", "an alpha".
std::string_view with_article(model::Channel channel);
// Where a destination of this channel sends the product's version: the
// effective channel and its note; none while the product has no version.
struct Effective {
  model::Channel channel;
  std::optional<std::string> note;
};
std::optional<Effective> goes_out(model::Channel channel, const std::optional<std::string>& version);
// The registry tag ("latest" only for a stable version).
std::string dist_tag(model::Channel channel, std::string_view version);
// The tag of a version's own line beside the channel's tag: "{tag}-{major}.{minor}"
// ("latest-1.0" for 1.0.5), a word npm takes (no version range); none for a
// version that does not read.
std::optional<std::string> line_tag(std::string_view tag, std::string_view version);
// The file a channel's update feed is written to beside the stable one; none
// for feeds that carry the channel inside the one file.
std::optional<std::string> channel_feed_name(std::string_view feed_file, std::string_view word);
// The word a prerelease's own feed is named with: the version's prerelease
// word, else "beta" or "alpha" by channel; none on the stable channel.
std::optional<std::string> feed_word(model::Channel channel, std::string_view version);
// Whether a stable version newer than this one is among those published.
bool is_older_than_newest(std::string_view version, const std::vector<std::string>& published);

}  // namespace pl::publish::channel
