#pragma once
// Google Play: an Android App Bundle or APK uploaded with fastlane's supply
// action under a service account key handed over in a private folder; without
// fastlane, the Play Console steps for the person.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::google_play {

inline constexpr std::string_view kKind = "google-play";
inline constexpr size_t kNotesLimit = 500;

class GooglePlay final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

bool has_fastlane(const PublishInput& input);
std::string track(const PublishInput& input);
// The trimmed notes cut to 500 characters; none when blank.
std::optional<std::string> release_notes(std::string_view notes);
// The rollout share of a staged rollout, as written; none for another status.
Result<std::optional<std::string>> rollout(const PublishInput& input);
Result<model::CommandSpec> supply_cmd(const PublishInput& input, std::string_view key_path,
                                      const std::optional<std::string>& metadata_path);
std::vector<std::string> manual_steps(const PublishInput& input, const std::filesystem::path& file,
                                      std::string_view sha256);

}  // namespace pl::publish::google_play
