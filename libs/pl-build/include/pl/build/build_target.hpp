#pragma once
// Building one target of a product, the work of a build job: the folder, the
// tools and the secrets are checked, the target's commands run one after the
// other through the runner with the environment's variables, a failure is
// turned into diagnostics from the recent output, and the files the build
// made are collected.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/build/build.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/record.hpp"
#include "pl/model/command.hpp"
#include "pl/model/host.hpp"
#include "pl/model/product.hpp"
#include "pl/release/tauri.hpp"

namespace pl {
class Context;
}

namespace pl::build {

namespace fs = std::filesystem;
using Millis = std::chrono::milliseconds;

// How long `xcodebuild -list -json` may take.
inline constexpr Millis kSchemeLimit{120'000};
// Appended to the last command of a Tauri build that must not make updater files.
inline constexpr std::string_view kNoUpdaterConfig = R"({"bundle":{"createUpdaterArtifacts":false}})";
inline constexpr std::string_view kTauriKeyVariable = "TAURI_SIGNING_PRIVATE_KEY";

// The limits of one build; absent means off.
struct BuildLimits {
  std::optional<Millis> idle;   // no output for this long stops a command
  std::optional<Millis> total;  // for all commands together
};

// The product's updater-key state; an error means it cannot be read.
using KeyState = std::function<Result<release::tauri::TauriKeyState>(Context&, const model::Product&)>;

// What the build asks of the machine besides running the target's commands;
// tests hand in stand-ins.
struct BuildSeams {
  KeyState key_state;   // the secret store's key against the project's configured key
  XcodeCheck xcode;     // whether full Xcode is selected
  Millis scheme_limit = kSchemeLimit;
  model::Host host = model::this_host();  // the machine whose tools the build checks
};
BuildSeams real_seams();

// Builds the target with the id. An Error when the build cannot be carried
// out (unknown target, folder gone, secret store failure, a command that
// could not be started or whose folder is missing, a stop); a failed outcome
// when it ran and failed or lacks something the person can supply.
Result<BuildOutcome> build_target_with(Context& ctx, const model::Product& product, std::string_view target_id,
                                       const std::optional<std::string>& env_name, const jobs::JobCtx& job,
                                       BuildLimits limits);
Result<BuildOutcome> build_target_with(Context& ctx, const model::Product& product, std::string_view target_id,
                                       const std::optional<std::string>& env_name, const jobs::JobCtx& job,
                                       BuildLimits limits, const BuildSeams& seams);

// Whether a build of the target leaves the updater files out: a Tauri target,
// no private key in this program's environment nor in the environment's
// variables, and a readable key state of `matches`. `state` is asked last.
bool leave_out_updater_files(const model::Target& target, const std::map<std::string, std::string>& env_vars,
                             const std::function<Result<release::tauri::TauriKeyState>()>& state);

// What remains of the total limit since the start, at least 1 ms; none when
// there is no total limit.
std::optional<Millis> remaining_total(std::optional<Millis> total, clock::SteadyTime start);

// The scheme listing for an xcodebuild command that names a scheme: its first
// "-workspace" or "-project" pair, then "-list -json", in its folder. None when
// "-scheme" is missing or is the last argument.
std::optional<model::CommandSpec> scheme_listing(const model::CommandSpec& cmd);
// The schemes of a listing's output ("project" ones, then "workspace" ones);
// none when it holds no "{" or the text from the first "{" is not JSON.
std::optional<std::vector<std::string>> listed_schemes(std::string_view output);
// Replaces a scheme the project does not have by its first listed scheme and
// says so; leaves the command alone when the listing fails or says nothing.
void resolve_scheme(model::CommandSpec& cmd, const fs::path& folder, Millis limit,
                    const std::function<void(std::string)>& say);

}  // namespace pl::build
