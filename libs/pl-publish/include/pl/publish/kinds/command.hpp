#pragma once
// The kind that runs the person's own publish commands: one program per line,
// without a shell, in the product folder. What it runs is shown in the plan and
// pinned when a request is filed; the secret variables come from the secret
// store. Also what the rest of publishing asks of it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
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
  const release::rollback::Recipe* rollback_recipe() const override;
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

// ---- The run ----

// The waits before the four attempts of the address check after the commands.
using Waits = std::array<std::chrono::milliseconds, 4>;
inline constexpr Waits kCheckWaits = {std::chrono::seconds(0), std::chrono::seconds(2), std::chrono::seconds(5),
                                      std::chrono::seconds(10)};

// execute with other waits for the address check (tests use short ones).
Result<PublishResult> execute_with(const PublishInput& input, secrets::Secrets& secrets, const jobs::JobCtx& job,
                                   const Waits& waits);
// The secret variables' (name, value) pairs in the written order; a missing
// or empty value is refused before anything runs.
Result<std::vector<std::pair<std::string, std::string>>> env_values(secrets::Secrets& secrets,
                                                                    const model::DestinationConfig& config,
                                                                    const std::vector<std::string>& names);
// What the commands run is still what was approved; `ran` commands already ran.
Status verify_pins(const PublishInput& input, const std::vector<model::CommandSpec>& commands, size_t ran);
Result<fs::path> work_dir(const PublishInput& input);
Result<fs::path> files_dir(const PublishInput& input);
Result<fs::path> notes_file(const PublishInput& input);
// Copies the approved artifacts into `folder` (one folder's content, or plain
// files), each copy checked against its approved SHA-256, then read-only.
Status stage_files(const PublishInput& input, const fs::path& folder);
// Plain files and folders only, entry by entry; anything else is refused.
Status copy_tree(const fs::path& source, const fs::path& target);
// Waits until the address answers well, four attempts; also after a rollback's commands.
Status check_address_with(const jobs::JobCtx& job, std::string_view address);
Status check_address_with(const jobs::JobCtx& job, std::string_view address, const Waits& waits);

// ---- Secret scopes ----

// Gives an own-command destination its own secret scope when it has none
// yet; nothing for every other destination.
Status ensure_scope(Context& ctx, std::string_view product_id, size_t index);
// The same for the product as the caller read it; true when a scope was
// given, so the stored product changed.
Result<bool> ensure_scope(Context& ctx, const model::Product& product, size_t index);
// Gives every own-command destination of the library a scope, copies the
// values of the older shared accounts to the scoped ones and deletes the
// shared accounts no pending or approved request still reads. `given` is a
// destination just saved with a new scope.
Status migrate_legacy(Context& ctx, const std::optional<model::DestinationConfig>& given);
// The secret store keys the destination reads, with its profile.
std::vector<std::string> env_accounts(const model::DestinationConfig& config);
// Adds the shared keys of the names under the profile of an `account` text
// (the default profile when it does not read as one).
void legacy_accounts_in_use(std::set<std::string>& keys, const std::vector<std::string>& names,
                            std::string_view account);

}  // namespace pl::publish::command
