#pragma once
// The announcement destination: one JSON post about a published release to a
// Slack or Discord webhook, or to any address that takes one (signed with
// HMAC-SHA256 when a signing secret is saved). What it says was fixed when
// the request was filed (announce::prepare).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pl/publish/announce.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::announce {

inline constexpr std::string_view kKind = "announce";
inline constexpr std::string_view kDocsUrl = "https://api.slack.com/messaging/webhooks";
// One post, no retry, at most this long.
inline constexpr std::chrono::seconds kPostLimit{30};

class Announce final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  // "service", then only the configured service's secrets.
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  bool uploads_files(const model::DestinationConfig&) const override { return false; }
  bool publishes_notes(const model::DestinationConfig&) const override { return true; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The post with another time limit (tests).
Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job,
                              std::chrono::milliseconds limit);

// The compact JSON body the service takes.
Result<std::string> body(Service service, const PublishInput& input, const AnnounceFacts& facts);

}  // namespace pl::publish::announce
