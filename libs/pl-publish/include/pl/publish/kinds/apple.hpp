#pragma once
// The App Store, TestFlight and the Mac App Store: one destination type with
// a one-byte variant. A publish uploads the build through the App Store
// Connect API (or Apple's altool), waits until Apple has processed it, hands
// a TestFlight build to its groups, and leaves review and export compliance
// to the person as steps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::apple {

enum class Variant : uint8_t { app_store = 0, testflight = 1, mac_app_store = 2 };
// The kinds of the three variants.
inline constexpr std::string_view kAppStoreKind = "app-store";
inline constexpr std::string_view kTestflightKind = "testflight";
inline constexpr std::string_view kMacAppStoreKind = "mac-app-store";

inline constexpr std::string_view kExampleBundleId = "com.example.app";
inline constexpr std::string_view kAppleIdLabel = "Apple ID of the app (numbers)";

class Apple final : public Destination {
 public:
  explicit Apple(Variant variant) : variant_(variant) {}
  Variant variant() const { return variant_; }

  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  void fill_from_build(model::DestinationConfig& config, std::span<const model::Artifact> built) const override;
  bool uploads_files(const model::DestinationConfig&) const override { return true; }
  bool publishes_notes(const model::DestinationConfig& config) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;

  // Whether the upload goes through altool (true) or the API (false).
  static Result<bool> uploader(const model::DestinationConfig& config);
  static std::vector<std::string> groups(Variant variant, const model::DestinationConfig& config);
  static std::string platform_type(Variant variant, const PublishInput& input, std::string_view extension);
  static Result<model::CommandSpec> upload_cmd(Variant variant, const PublishInput& input,
                                               const std::filesystem::path& file, std::string_view key_id,
                                               std::string_view issuer);
  static std::vector<std::string> manual_steps(Variant variant, const PublishInput& input,
                                               const std::optional<std::string>& note,
                                               const std::vector<std::string>& in_groups,
                                               const std::vector<std::string>& extra);

 private:
  Variant variant_;
};

std::unique_ptr<Destination> make_app_store();
std::unique_ptr<Destination> make_testflight();
std::unique_ptr<Destination> make_mac_app_store();

// The build file: the first of the kind's formats among the publish's files.
Result<const model::Artifact*> build_file(Variant variant, const PublishInput& input);

// The "build_number" setting, else the publish's version.
std::string build_number(const PublishInput& input);

// The key of the tool requirement of an altool upload: "xcrun" or "altool".
std::string xcode_tool_key(const model::DestinationConfig& config);

// One step of the guided setup.
struct SetupStep {
  std::string text;
  std::optional<std::pair<std::string, std::string>> link;  // title, address
  friend bool operator==(const SetupStep&, const SetupStep&) = default;
};
SetupStep step(std::string text, std::optional<std::pair<std::string, std::string>> link = std::nullopt);
// The steps for "app-store", "testflight" or "mac-app-store"; none for another word.
std::vector<SetupStep> setup_steps(std::string_view kind);
// [{"text":...,"link":null|[title,address]},...]
json::Value steps_value(const std::vector<SetupStep>& steps);
std::string to_json(const std::vector<SetupStep>& steps);

// The reason altool failed although it may have exited with 0; none when it
// said the upload worked.
std::optional<std::string> altool_failure(std::string_view output);
// The error of a failed altool upload.
Error upload_error(const PublishInput& input, const model::CommandSpec& command, const common::Output& output,
                   const std::optional<std::string>& reason);
// "Not uploaded: App Store Connect already has build ... ."
Error duplicate_build(const PublishInput& input);
// The delivery id altool prints after the word Delivery.
std::optional<std::string> delivery_id(std::string_view output);

}  // namespace pl::publish::apple
