#pragma once
// The generated GitHub Actions workflow ".github/workflows/portlark-other-systems.yml":
// its exact text, built line by line with three small quoting rules and no
// YAML writer, so the same inputs always give the same bytes. Secrets appear
// only by name, as GitHub expressions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/flow/ci/plan.hpp"
#include "pl/model/command.hpp"
#include "pl/model/product.hpp"

namespace pl::flow::ci_workflow {

using ci_plan::CiKind;
using ci_plan::CiLeg;
using ci_plan::CiPlan;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One step of a job: either `uses` with its `with` inputs, or `run`.
struct Step {
  std::string name;
  Pairs with;
  Pairs env;
  std::optional<std::string> uses;
  std::optional<std::string> run;
  std::optional<std::string> working_directory;

  // A script step; an empty folder gives none.
  static Step run_in(std::string name, std::string script, std::string_view folder = {});
  static Step uses_action(std::string name, std::string action, Pairs with = {});
  // The upload step, from upload_with's inputs.
  static Step uses_owned(std::string name, std::string action, Pairs with);
  // Adds one variable and gives the step back.
  Step env_var(std::string name, std::string value) &&;

  friend bool operator==(const Step&, const Step&) = default;
};

// How a Tauri app's updater bundles are signed.
enum class Updater : uint8_t { none, signed_here, signed_in_ci };
inline constexpr std::array<std::string_view, 3> updater_names = {"none", "signed_here", "signed_in_ci"};

// The marker that makes a workflow file this program's own.
inline constexpr std::string_view marker = "portlark-ci:";
// Where the file lives in a project.
inline constexpr std::string_view workflow_path = ".github/workflows/portlark-other-systems.yml";

// Quoting: a word of a shell line, a YAML value, a job or step name. Each
// gives the text unchanged when it is plain, else a quoted form; a YAML value
// or name holding a control character or a line break takes YAML's
// double-quoted form with escapes, so it never starts a line of its own.
std::string sh(std::string_view word);
std::string yv(std::string_view value);
std::string yname(std::string_view name);

// The program and its arguments, each through `sh`, joined by spaces; env left out.
std::string command_line(const model::CommandSpec& command);
// The folder before "/release/" in the first output that has one (with at
// least one character before it).
std::optional<std::string> cargo_target_dir(std::span<const std::string> outputs);
// The upload step's inputs.
Pairs upload_with(std::string_view upload, std::span<const std::string> paths);

namespace upload_paths {
// Appends the path unless an equal text is already there.
void add(std::vector<std::string>& paths, std::string path);
}  // namespace upload_paths

// The steps of one leg's job; none when the leg's target is gone.
std::vector<Step> job_steps(const model::Product& product, CiKind kind, const CiLeg& leg, Updater updater);

// Refuses, with one sentence, an output whose last part the workflow packs
// as a file name (a Rust program's) but which is not a plain name (letters,
// digits, ".", "_", "+", "-", not starting with a dot or a dash).
Status check_file_names(const model::Product& product, const CiPlan& plan);

// The whole workflow file. Cannot fail: values go in quoted, whatever they are.
std::string workflow_text(const model::Product& product, const CiPlan& plan, Updater updater, std::string_view branch);

// True when one of the first three lines holds the marker.
bool is_ours(std::string_view text);

}  // namespace pl::flow::ci_workflow
