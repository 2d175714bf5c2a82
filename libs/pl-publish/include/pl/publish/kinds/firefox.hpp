#pragma once
// Firefox add-ons: a built extension sent to AMO for signing by Mozilla's
// web-ext, in the listed or the unlisted channel, with the credentials only
// in web-ext's environment; and the listing template file AMO wants with the
// first listed version.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::firefox {

inline constexpr std::string_view kKind = "firefox";
inline constexpr std::string_view kMetadataFile = "amo-metadata.json";

class Firefox final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// "amo-metadata.json" in the folder; an existing path is left untouched.
Result<std::filesystem::path> make_metadata_file(const std::filesystem::path& folder, std::string_view name,
                                                 const std::optional<std::string>& summary);
// "unlisted" or "listed".
std::string amo_channel(const PublishInput& input);

struct Source {
  std::filesystem::path path;
  bool zip = false;
};
Result<Source> source(const PublishInput& input);
// One version on AMO's API: "{base}/api/v5/addons/addon/{id}/versions/{tag}/".
Result<std::string> version_url(const PublishInput& input, std::string_view id);
// ditto where it exists, else unzip into the folder.
model::CommandSpec unpack_cmd(const model::DestinationConfig& config, const std::filesystem::path& zip,
                              std::string_view dest);
model::CommandSpec sign_cmd(const PublishInput& input, std::string_view source_dir);

}  // namespace pl::publish::firefox
