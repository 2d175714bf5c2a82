#pragma once
// The Ship run: a product's scenario carried out for one version as one
// release job. Each step builds, signs, writes notes, files publish requests
// or checks an address; children (builds) run as jobs of their own that the
// step follows. Nothing irreversible happens here: publishes become approval
// requests, and the run ends by keeping a draft release with its notes,
// files and commit.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/value.hpp"
#include "pl/library/recipe.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"
#include "pl/release/scenario.hpp"

namespace pl {
class Context;
}
namespace pl::jobs {
class JobManager;
}

namespace pl::flow::scenario {

namespace fs = std::filesystem;
using pl::release::Scenario;
using pl::release::ScenarioHints;
using pl::release::ScenarioStep;

// How long an announcement waits for the run's other requests, and how often
// it reads them again.
inline constexpr std::chrono::seconds kAnnounceWait{86'400};
inline constexpr std::chrono::milliseconds kRequestPoll{500};

inline constexpr std::string_view kStopped = "Stopped.";
inline constexpr std::string_view kAdHocLine =
    "No signing identity is chosen, so the app is signed ad hoc: it opens on this Mac only. Other people need a "
    "Developer ID Application identity.";
inline constexpr std::string_view kNeedsApp = "Sign needs a built .app: put a Build step for the macOS app before it.";
inline constexpr std::string_view kNeedsPackage =
    "Notarize needs a DMG, ZIP or PKG Package step right before it in the scenario.";

// The working state of one run, owned by its job and handed to each step.
struct Run {
  model::Product product;  // as the version refresh gave it at the start
  std::string scenario;    // the scenario's name
  std::vector<ScenarioStep> steps;  // in the order they run
  std::string version;              // normalised
  std::vector<model::Artifact> files;     // everything gathered, in order
  std::vector<model::Artifact> packaged;  // the release's package files
  std::string notes;                      // Markdown; empty until a Changelog step
  std::vector<std::string> approvals;     // every request filed, in order
  std::vector<std::string> announcements;  // the publish requests of announcement destinations
  std::vector<json::Value> records;        // {step, ok, detail} per finished step
  std::optional<std::string> commit;       // what the notes were taken up to
  Context* ctx = nullptr;                  // shared; outlives the job
  bool notarized = false;
  bool sbom_written = false;
  model::Channel channel = model::Channel::stable;
  approvals::Requester requester = approvals::Requester::app;
  bool move_back = false;  // the person chose to move a channel's tag back to this version

  // One step at position `position` (from 0): its detail, or why it failed.
  Result<std::string> step(const ScenarioStep& step, const jobs::JobCtx& job, size_t position);
  // A Package step: the notarize request first when this package is the one
  // a later Notarize step refers to, then the packaging job as a child.
  Result<std::string> package(size_t position, const std::string& format, const jobs::JobCtx& job);
  // A Feed step of kind "sparkle", "tauri" or "electron": the feed written
  // for the run's version, its files added to the run.
  Result<std::string> feed(const std::string& kind, const jobs::JobCtx& job);
  // A Files from CI step: the collection of this commit, else a new one
  // followed as a child; its files added to the run.
  Result<std::string> ci_files(const jobs::JobCtx& job);
  // Adds a release file to `packaged` and `files`, each unless it holds one
  // of the same path.
  void take(const model::Artifact& file);
  // The files handed to publish steps and to the job's result: with package
  // files, those plus the feed and bill-of-materials files; else all.
  std::vector<model::Artifact> publish_files() const;
  // The newest gathered app that is still a folder on disk.
  std::optional<fs::path> newest_app() const;
  // Whether the Package step at `position` is followed by another macOS
  // package before the next Notarize step.
  bool later_native(size_t position) const;
  // The chosen identity, or "-" after saying the app is signed ad hoc.
  std::string sign_identity(const jobs::JobCtx& job) const;
  // An announcement's wait for the run's other requests to be decided and
  // their publish jobs to end.
  Status wait_for_publishes(const jobs::JobCtx& job) const;
};

// The build recipe of each Build step's target checked (a target that is gone
// is the step's own business): one not yet approved files its request, or
// finds the one that waits. The requests with their sentences in step order,
// each sentence once (the first after what changed in a target of an earlier
// form); empty when every build may run. Fails as recipe::ask_yes does.
Result<std::vector<recipe::Waiting>> builds_waiting(Context& ctx, const model::Product& product,
                                                    const Scenario& scenario, approvals::Requester requester);

// Starts the run as a job of kind `release` after the checks before it (the
// version refreshed and normalised, steps present, every build recipe
// approved); the queued record, or the first refusal with no job made. The
// context must outlive the job.
Result<jobs::JobRecord> run_scenario(Context& ctx, std::string_view product_id, const Scenario& scenario,
                                     const std::optional<std::string>& version, model::Channel channel,
                                     approvals::Requester requester, bool move_back = false);

// The flags that shape the default steps.
ScenarioHints hints(Context& ctx, const model::Product& product);
// The stored scenario, else the default one for the product and its hints.
Result<Scenario> load(Context& ctx, const model::Product& product);

// "build {target}", "package {format}", "sign", "notarize", "files from CI",
// "changelog", "feed {kind}", "publish {position}", "check {url}".
std::string step_label(const ScenarioStep& step);
// A Publish step to a destination whose kind publishes last (an announcement).
bool is_announce(std::span<const model::DestinationConfig> destinations, const ScenarioStep& step);
// The steps with the announcements moved right after the last other Publish
// step; unchanged when there is none.
Scenario announce_last(const model::Product& product, const Scenario& scenario);

// The child's record when it succeeded; else its failure with its data and
// `child_job`.
Result<jobs::JobRecord> child_ok(const jobs::JobRecord& record);
// The failure marked as the notarize stage's.
Error notarize_stage(const Error& error);
// Waits until the job `job_id` of request `request_id` is over, the deadline
// passes or the waiting job is stopped.
Status wait_for_job_end(const jobs::JobManager& jobs, const jobs::JobCtx& job, std::string_view request_id,
                        std::string_view job_id, clock::SteadyTime deadline);
// The problems the scenario would meet on this Mac with this product and its
// services, each a sentence saying what to do, each once; empty when the run
// may start. Writes nothing and starts no job; a failing service becomes a
// problem.
std::vector<std::string> preflight_for(Context& ctx, const model::Product& product, const Scenario& scenario,
                                       const std::optional<std::string>& version, approvals::Requester requester);
// The same as one error naming the scenario and listing the problems, one
// a line: after "  - ", or as they stand for the window (`app`).
Status check_ready_to_ship_for(Context& ctx, const model::Product& product, const Scenario& scenario,
                               const std::optional<std::string>& version, approvals::Requester requester);

// Where the person sets up signing, in the requester's words.
std::string signing_where(approvals::Requester requester, std::string_view product_id, std::string_view args);

}  // namespace pl::flow::scenario
