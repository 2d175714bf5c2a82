// The Files from CI step of a Ship run: the files CI built for this commit,
// collected once and reused by later runs of the same commit.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/flow/child.hpp"
#include "pl/flow/ci/collect.hpp"
#include "pl/flow/ci/records.hpp"
#include "pl/flow/ci/status.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/runner/run.hpp"

namespace pl::flow::scenario {

namespace {

inline constexpr std::chrono::seconds kHeadLimit{5};

// The folder's current commit; none when git cannot say.
std::optional<std::string> head_commit(const fs::path& root) {
  auto out = runner::capture(model::CommandSpec::git({"rev-parse", "HEAD"}), root, kHeadLimit);
  if (!out) return std::nullopt;
  const std::string commit(text::trim_unicode(*out));
  return commit.empty() ? std::nullopt : std::optional<std::string>(commit);
}

}  // namespace

Result<std::string> Run::ci_files(const jobs::JobCtx& job) {
  const auto commit = head_commit(product.root);
  auto found = ci::collected(*ctx, product.id, version);
  jobs::JobRecord record;
  std::vector<model::Artifact> taken;
  const auto* collected_commit = found ? found->job.data.find(std::string(ci::data_key::commit)) : nullptr;
  if (found && commit && collected_commit && collected_commit->as_string() &&
      *collected_commit->as_string() == *commit) {
    job.info("Using the files already taken from CI for this commit.");
    record = std::move(found->job);
    taken = std::move(found->files);
  } else {
    auto& manager = *ctx->jobs;
    auto events = manager.subscribe();  // before the start, so no event is missed
    const auto started =
        PL_TRY(ci::start_ci_files_with(*ctx, product.id, std::nullopt, publish::github::gh_program()));
    job.info(fmt::format("{} (job {})", started.title, started.id));
    const auto ended = PL_TRY(child::run_child(manager, events, job, started.id));
    record = PL_TRY(child_ok(ended));
    taken = record.artifacts;
  }
  for (const auto& f : taken) take(f);
  return record.summary.value_or("");
}

}  // namespace pl::flow::scenario
