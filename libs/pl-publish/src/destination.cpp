#include "pl/publish/destination.hpp"

#include "pl/publish/channel.hpp"
#include "pl/release/rollback.hpp"

namespace pl::publish {

std::vector<Requirement> Destination::requirements(const model::DestinationConfig&) const {
  return info().requirements;
}

std::string Destination::channel_tag(model::Channel channel, std::string_view version) const {
  return std::string(release::rollback::channel_tag(channel::effective(channel, version)));
}

}  // namespace pl::publish
