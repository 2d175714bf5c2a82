#pragma once
// What one publish needs and what a destination reports back. The input is
// kept whole inside its approval request and read back when the approved
// request runs, so its keys and defaults are a stored format.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/publish/announce.hpp"
#include "pl/publish/site_files.hpp"
#include "pl/runner/own_pins.hpp"

namespace pl::publish {

struct PublishInput {
  model::Product product;  // as it was when the request was filed
  model::DestinationConfig config;
  std::string version;  // without a leading "v"
  std::vector<model::Artifact> artifacts;  // pinned, each with its SHA-256
  std::string notes;
  model::Channel channel = model::Channel::stable;
  std::optional<announce::AnnounceFacts> announce;  // announcements only
  std::optional<std::string> work_dir;
  std::vector<own_pins::PinnedFile> project_files;
  std::map<std::string, std::string> programs;
  std::optional<site_files::Selection> sends;  // a site folder's files, as listed for approval
  // The registry tag chosen when filing, in place of the channel's: a
  // version below the channel's current release goes out on its own line's.
  std::optional<std::string> tag;
  // The person chose to move the channel's tag back to this older version:
  // the release the tag points at now, by the records.
  std::optional<std::string> moves_back;
};

struct PublishResult {
  std::optional<std::string> url;
  std::optional<std::string> remote_id;
  std::vector<std::string> manual_steps;
  bool already_published = false;
  bool by_hand = false;
  bool processing = false;
  // The channel's tag a registry kind pointed at a version it held already
  // ("latest"), so installs get what the records call current.
  std::optional<std::string> moved_tag;
  // The tag the publish gave the version where the kind keeps tags of its
  // own (npm's dist-tag); none: the channel's word stands for it.
  std::optional<std::string> tag;
  friend bool operator==(const PublishResult&, const PublishResult&) = default;
};

}  // namespace pl::publish

template <>
struct pl::json::Record<pl::publish::PublishInput> {
  using T = pl::publish::PublishInput;
  static constexpr std::string_view name = "PublishInput";
  static constexpr auto fields = std::make_tuple(
      Field<&T::product>{"product", Need::Required}, Field<&T::config>{"config", Need::Required},
      Field<&T::version>{"version", Need::Required}, Field<&T::artifacts>{"artifacts", Need::Required},
      Field<&T::notes>{"notes", Need::Required}, Field<&T::channel>{"channel", Need::Required},
      Field<&T::announce>{"announce", Need::Optional, Emit::OmitIfAbsent, true},
      Field<&T::work_dir>{"work_dir", Need::Optional, Emit::OmitIfAbsent, true},
      Field<&T::project_files>{"project_files", Need::Default, Emit::OmitIfEmpty},
      Field<&T::programs>{"programs", Need::Default, Emit::OmitIfEmpty},
      Field<&T::sends>{"sends", Need::Optional, Emit::OmitIfAbsent, true},
      Field<&T::tag>{"tag", Need::Optional, Emit::OmitIfAbsent, true},
      Field<&T::moves_back>{"moves_back", Need::Optional, Emit::OmitIfAbsent, true});
};

template <>
struct pl::json::Record<pl::publish::PublishResult> {
  using T = pl::publish::PublishResult;
  static constexpr std::string_view name = "PublishResult";
  static constexpr auto fields = std::make_tuple(
      Field<&T::url>{"url", Need::Default}, Field<&T::remote_id>{"remote_id", Need::Default},
      Field<&T::manual_steps>{"manual_steps", Need::Default},
      Field<&T::already_published>{"already_published", Need::Default},
      Field<&T::by_hand>{"by_hand", Need::Default}, Field<&T::processing>{"processing", Need::Default},
      Field<&T::moved_tag>{"moved_tag", Need::Default, Emit::OmitIfAbsent},
      Field<&T::tag>{"tag", Need::Default, Emit::OmitIfAbsent});
};
