#pragma once
// The Vercel kind: the vercel program sends the project folder to Vercel,
// which builds and serves it. A release that is stable in effect goes to
// production, every other one to a preview or a named environment.
#include <memory>
#include <string_view>

#include "pl/net/service.hpp"
#include "pl/publish/kinds/site_host.hpp"

namespace pl::publish::vercel {

inline constexpr std::string_view kKind = "vercel";
// The web API ("Find mine", key checks).
inline constexpr http::Service kApi{kKind, "https://api.vercel.com"};
inline constexpr std::string_view kDocsUrl = "https://vercel.com/docs/cli/deploy";

class Vercel final : public site_host::SiteHost {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  const pick::Finder* finder() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  // The project folder Vercel builds from: its files by the site-files rule.
  std::optional<site_files::Folder> site_folder(const PublishInput& input) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};

std::unique_ptr<Destination> make();

// The deploy command; the project's ids, when both are set, travel in its environment.
model::CommandSpec deploy_cmd(const PublishInput& input);

}  // namespace pl::publish::vercel
