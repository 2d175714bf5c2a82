#pragma once
// Putting the generated workflow into a product's project (or showing what
// would be written): a GitHub remote, the plan, how Tauri updater bundles
// are signed, the branch built on push, the build commands GitHub would run
// allowed by the person, and one of four outcomes. It never commits or
// pushes. The one decision for every front end.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/detect/source.hpp"
#include "pl/flow/ci/plan.hpp"
#include "pl/json/record.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}

namespace pl::flow::ci {

namespace fs = std::filesystem;

enum class InitState { written, same, replaced, refused };

struct InitOutcome {
  InitState state = InitState::written;
  fs::path path;
  std::string text;
  std::string message;
  std::string next_step;
  std::vector<std::string> notes;
  std::optional<fs::path> backup;  // only when replaced
  std::string branch;
  std::vector<ci_plan::CiLeg> legs;
};

// The workflow file is read up to this size.
inline constexpr uint64_t kWorkflowLimit = 1048576;

// Build recipes the workflow would run unapproved are filed for `who`; none
// means as this process acts (an agent's server, else the command line).
Result<InitOutcome> init(Context& ctx, const model::Product& product, std::span<const std::string> only, bool replace,
                         bool dry_run, std::optional<approvals::Requester> who = std::nullopt);

struct Planned {
  ci_plan::CiPlan plan;
  std::string branch;
  std::string text;
};
// The plan, the branch and the workflow text, or the first refusal.
Result<Planned> workflow_for(Context& ctx, const model::Product& product, std::span<const std::string> only);
// "Files from other systems come from GitHub Actions; this project has no GitHub remote." without one.
Result<detect::source::GitHubRepo> github_repo(const model::Product& product);
// origin's HEAD, else the checked-out branch, else "main".
std::string default_branch(const model::Product& product);
// The other workflows of the project that publish files, by name in byte order.
std::vector<std::string> other_release_workflows(const fs::path& product_folder);
// Creates the folder and writes the text through a temporary file and a rename.
Status write_workflow(const fs::path& path, std::string_view text);
// "{store}/tmp/ci/{id}-{stamp}.yml".
fs::path backup_path(const fs::path& store_root, const model::Product& product);

}  // namespace pl::flow::ci

template <>
struct pl::json::Enum<pl::flow::ci::InitState> {
  static constexpr std::string_view names[] = {"written", "same", "replaced", "refused"};
};
