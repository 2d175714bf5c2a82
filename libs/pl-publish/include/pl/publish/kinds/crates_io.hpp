#pragma once
// The crate registry kind: the crate's name and manifest, whether the project
// lets it go to the public registry (the manifest's publish rule, inherited
// from a workspace, and the default registry of Cargo's configuration), the
// working-tree check, the version check, cargo's command line, the plan and
// the run.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::crates_io {

namespace fs = std::filesystem;

inline constexpr std::string_view kKind = "crates-io";
inline constexpr std::string_view kDocsUrl = "https://doc.rust-lang.org/cargo/commands/cargo-publish.html";
inline constexpr std::string_view kRustupUrl = "https://rustup.rs";
inline constexpr std::string_view kTokenKey = "crates:token";
inline constexpr std::string_view kTokenVariable = "CARGO_REGISTRY_TOKEN";
// The public registry's own name in Cargo's configuration.
inline constexpr std::string_view kRegistryName = "crates-io";
// How deep below the product folder a crate named by "package" is looked for.
inline constexpr int kSearchDepth = 6;
// How long the working-tree check of a filing may take.
inline constexpr std::chrono::seconds kStatusLimit{10};
// How long the registry may take to say whether it holds a version.
inline constexpr std::chrono::seconds kCheckLimit{30};

// A found Cargo.toml and its document.
struct Manifest {
  fs::path path;
  json::Value doc;
};

// What the check reads of the environment: CARGO_REGISTRY_DEFAULT (also when
// empty) and Cargo's home folder (CARGO_HOME, else ~/.cargo).
struct Environment {
  std::optional<std::string> registry_default;
  std::optional<fs::path> cargo_home;
};
Environment environment_now();

// The "package" setting, else [package] name of the package folder's Cargo.toml.
Result<std::string> crate_name_of(const fs::path& product_dir, const model::DestinationConfig& config);
// The Cargo.toml naming the crate in the folder or up to `depth` folders
// below it; "target", "node_modules", dot-folders and links are passed over.
std::optional<Manifest> manifest_of(const fs::path& folder, std::string_view name, int depth);
// Refuses a crate whose manifest keeps it off the public registry, or whose
// configuration makes another registry the default.
Status check_destination(const fs::path& product_dir, const model::DestinationConfig& config, std::string_view crate);
Status check_destination(const fs::path& product_dir, const model::DestinationConfig& config, std::string_view crate,
                         const Environment& env);
// [registry] default of a Cargo configuration file's text; none when absent
// or when the text is no TOML.
std::optional<std::string> default_registry(std::string_view text);

// git status of the package folder, porcelain, read only.
model::CommandSpec status_cmd(const model::DestinationConfig& config);
// The trimmed, non-empty lines of the status command's output.
std::vector<std::string> entries_of(std::string_view out);
std::string dirty_message(std::string_view crate, std::string_view version, const std::vector<std::string>& entries,
                          std::string_view head, std::string_view tail);
// "{base}/api/v1/crates/{name}/{version}" on the registry, or on the test
// setting "api_base".
Result<std::string> check_url(const PublishInput& input, std::string_view crate);
model::CommandSpec publish_cmd(const PublishInput& input);

// The filing's check with a limit of its own for the status command.
Status check_request_with(const model::Product& product, const model::DestinationConfig& config,
                          std::string_view version, std::chrono::milliseconds limit);

class CratesIo final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  Status check_request(const model::Product& product, const model::DestinationConfig& config,
                       std::string_view version) const override;
  bool uploads_files(const model::DestinationConfig&) const override { return false; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

}  // namespace pl::publish::crates_io
