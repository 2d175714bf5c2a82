#pragma once
// The Netlify kind: deploys the built site folder to a Netlify site with the
// netlify program, making the site first when none is set up yet and a name
// for it is given. Stable releases go to production, beta and alpha ones to a
// draft deploy under an alias named after the channel.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pl/net/service.hpp"
#include "pl/publish/kinds/site_host.hpp"

namespace pl::publish::netlify {

inline constexpr std::string_view kKind = "netlify";
// The web API ("Find mine", key checks).
inline constexpr http::Service kApi{kKind, "https://api.netlify.com"};
inline constexpr std::string_view kDocsUrl = "https://cli.netlify.com/commands/deploy/";

class Netlify final : public site_host::SiteHost {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  const pick::Finder* finder() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  // The folder deployed: its files go by the site-files rule.
  std::optional<site_files::Folder> site_folder(const PublishInput& input) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};

std::unique_ptr<Destination> make();

// The site to deploy to without making one: "site_id", else the "siteId" of
// the link file the netlify program keeps in the folder it runs in.
std::optional<std::string> known_site(const PublishInput& input);
Result<model::CommandSpec> create_cmd(const PublishInput& input);
// The deploy id in a deploy address ("https://{id}--{site}.netlify.app/..."),
// an id of ASCII letters and digits only.
std::optional<std::string> deploy_id(std::string_view address);
Result<model::CommandSpec> deploy_cmd(const PublishInput& input, const std::optional<std::string>& site,
                                      std::string_view folder = site_files::kCopyShown);

}  // namespace pl::publish::netlify
