#pragma once
// The Cloudflare kind: wrangler uploads a built folder to a Pages project, or
// deploys a Worker from the project's own wrangler configuration. Beta and
// alpha releases stay away from production: Pages sends them to a branch named
// after the channel, and a Worker needs a wrangler environment for them.
#include <memory>
#include <string_view>

#include "pl/net/service.hpp"
#include "pl/publish/kinds/site_host.hpp"

namespace pl::publish::cloudflare {

inline constexpr std::string_view kKind = "cloudflare";
// The web API ("Find mine", key checks).
inline constexpr http::Service kApi{kKind, "https://api.cloudflare.com/client/v4"};
inline constexpr std::string_view kDocsUrl = "https://developers.cloudflare.com/workers/wrangler/commands/";

class Cloudflare final : public site_host::SiteHost {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  const pick::Finder* finder() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  // Pages: the folder uploaded, its files by the site-files rule; a Worker has none.
  std::optional<site_files::Folder> site_folder(const PublishInput& input) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};

std::unique_ptr<Destination> make();

// Whether the destination deploys a Worker ("mode" exactly "worker"); else Pages.
bool is_worker(const model::DestinationConfig& config);
// `folder` is the one Pages uploads (the private copy at run time).
Result<model::CommandSpec> deploy_cmd(const PublishInput& input, std::string_view folder = site_files::kCopyShown);

}  // namespace pl::publish::cloudflare
