#pragma once
// The Microsoft Store: nothing is sent; the Windows package is checked and
// hashed, and the Partner Center steps are given to the person.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pl/publish/destination.hpp"

namespace pl::publish::microsoft {

inline constexpr std::string_view kKind = "microsoft-store";

class MicrosoftStore final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

std::vector<std::string> steps(const PublishInput& input, const model::Artifact& file, std::string_view sha256);

}  // namespace pl::publish::microsoft
