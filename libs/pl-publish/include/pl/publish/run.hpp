#pragma once
// Running an approved publish request as one job: the pinned files checked
// again, nothing sent twice to a store that already has it, the kind's
// `execute` under the destination's time limit, one publish history line
// whatever the outcome, and the release marked published on success.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"
#include "pl/publish/input.hpp"

namespace pl {
class Context;
}

namespace pl::publish {

// Starts the job of an approved publish request and marks the request
// executed with it; an error when nothing was started. The context must
// outlive the job.
Result<jobs::JobRecord> run_approved(Context& ctx, std::string_view request_id);
// The same with another limit for reading the product folder's commit.
Result<jobs::JobRecord> run_approved(Context& ctx, std::string_view request_id, std::chrono::milliseconds git_limit);
inline constexpr std::chrono::seconds kCommitLimit{30};

enum class SentBefore { not_published, published, still_processing };
// What the publish history says of this publish; only the stores that must
// never get the same build twice are looked at.
Result<SentBefore> published_before(const Context& ctx, const PublishInput& input,
                                    const std::optional<std::string>& build);
// "not published", "published", "still processing".
std::string_view sent_before_words(SentBefore sent);
// The build number (or version code) and the first file's SHA-256:
// "42+sha256:{hex}", "sha256:{hex}", "42", or none.
std::optional<std::string> build_of(const PublishInput& input);
// The line the job ends its log with.
std::string summary(const PublishInput& input, const PublishResult& result);

// Tests only: called in the job between the check of the approved files and
// the kind's run, with the input the kind is then handed (where a watcher
// that swaps a file would strike). None to remove it.
void set_after_check_for_tests(std::function<void(const PublishInput&)> hook);

}  // namespace pl::publish
