#pragma once
// The kind that runs the person's own publish commands: one program per line,
// without a shell, in the product folder. What it runs is shown in the plan and
// pinned when a request is filed; the secret variables come from the secret
// store. Also what the rest of publishing asks of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"

namespace pl {
class Context;
}
namespace pl::store {
class Store;
}

namespace pl::publish::command {

namespace fs = std::filesystem;

inline constexpr std::string_view kKind = "command";
// The folder of the store that keeps each destination's pins of its last good run.
inline constexpr std::string_view kPinsFolder = "command-pins";

class OwnCommand final : public Destination {
 public:
  DestinationInfo info() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  bool uses_work_dir(const model::DestinationConfig& config) const override;
  bool uploads_files(const model::DestinationConfig& config) const override;
  bool publishes_notes(const model::DestinationConfig& config) const override;
  void pin(PublishInput& input) const override;
  Status check_request(const model::Product& product, const model::DestinationConfig& config,
                       std::string_view version) const override;
  std::vector<std::string> request_notes(Context& ctx, const PublishInput& input,
                                         approvals::Requester requester) const override;
  void after_success(Context& ctx, const PublishInput& input) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The commands of the setting `key` ("commands" or "rollback"); a parse
// error is worded with the label and the key.
Result<std::vector<model::CommandSpec>> parse(std::string_view key, const model::DestinationConfig& config);
// The secret variable names of the "env" setting.
Result<std::vector<std::string>> env_names_of(const model::DestinationConfig& config);
// Whether a command uses the placeholder (false when the commands do not parse).
bool uses_in(const model::DestinationConfig& config, std::string_view placeholder);
// The commands ready to run, in order: placeholders filled, programs resolved.
Result<std::vector<model::CommandSpec>> filled(const PublishInput& input);

// What {files} would hold of one artifact.
struct Counted {
  uint64_t files = 0;
  uint64_t bytes = 0;
};
// Checks one file or folder that is to be copied into {files}, and counts it.
Result<Counted> survey(std::string_view label, const fs::path& product_dir, const fs::path& path);
// ".git", ".env", ".envrc" or ".env.*", in any ASCII letter case.
bool is_private_name(std::string_view name);
// The command with each named variable shown as the mask.
model::CommandSpec masked_for_plan(const model::CommandSpec& command, const std::vector<std::string>& names);
// "{store root}/command-pins/{key}.json", the key being the scope, else the
// product id and the label, with characters outside [A-Za-z0-9._-] as "_".
fs::path pins_file(const store::Store& store, const PublishInput& input);
// The destination editor's check before a "command" destination is saved:
// nothing, or a sentence starting with the setting's key.
Checked<void> check_settings(const std::map<std::string, std::string>& settings);

// Gives an own-command destination its own secret scope when it has none
// yet; nothing for every other destination.
Status ensure_scope(Context& ctx, std::string_view product_id, size_t index);

}  // namespace pl::publish::command
