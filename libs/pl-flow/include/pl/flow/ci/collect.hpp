#pragma once
// The CI files job: what the generated workflow built for the commit the
// product's folder is on, fetched through `gh` into a private folder under
// the store's "tmp/ci", recognised, renamed and moved into the package
// folder, and left as the job's artifacts and data for the status answers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/flow/ci/records.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/model/product.hpp"
#include "pl/runner/run.hpp"

namespace pl {
class Context;
}

namespace pl::flow::ci {

// The fields of `gh run list --json` that RunInfo reads.
inline constexpr std::string_view kFields = "databaseId,status,conclusion,createdAt,url,workflowName,headSha";

// The job with the `gh` program PORTLARK_GH names (else "gh").
Result<jobs::JobRecord> start_ci_files(Context& ctx, std::string_view product_id, std::optional<uint64_t> run_id);
Result<jobs::JobRecord> start_ci_files_with(Context& ctx, std::string_view product_id, std::optional<uint64_t> run_id,
                                            std::string gh);
// The job body.
Result<jobs::JobOutput> collect(Context& ctx, const model::Product& product, std::optional<uint64_t> run_id,
                                const std::string& gh, const jobs::JobCtx& job);

// A failure whose data ({"step","state"} and the given keys) the job keeps.
Error fail(std::string_view state, std::string sentence, const json::Value& data);
// Nothing when the run can be collected, else the state word and the sentence.
std::optional<std::pair<std::string, std::string>> judge(const RunInfo& run, std::string_view commit);
// The first seven characters.
std::string_view short_id(std::string_view commit);
model::CommandSpec git(std::vector<std::string> args);
// One command in the folder, streamed into the job's log, stopped with the job.
Result<runner::RunOutcome> run_with(const model::CommandSpec& command, const fs::path& folder,
                                    std::chrono::milliseconds limit, const jobs::JobCtx& job);
// The files of the product's newest succeeded packaging or notarizing job.
std::vector<fs::path> local_package_files(const Context& ctx, std::string_view product_id);

}  // namespace pl::flow::ci
