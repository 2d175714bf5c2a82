#pragma once
// Starting a build: the checks that come before any job (the target exists
// and may build here, its environment exists, no build of it is live, the
// version is current, its recipe is approved), then one job of kind `build`
// per target that builds it and keeps the outcome in its record. A build
// request the person approved starts the same job.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/build/build_target.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"
#include "pl/model/target.hpp"
#include "pl/store/settings.hpp"

namespace pl {
class Context;
}

namespace pl::build {

// The longest build limit handed to the runner, so that no deadline overflows
// the clock: about a century.
inline constexpr uint64_t kLongestLimitSeconds = 100ull * 366 * 24 * 3600;

// Starts the build job of one target after the checks; the queued record.
// The context must outlive the job (front ends keep theirs until they end).
Result<jobs::JobRecord> start_build(Context& ctx, std::string_view product_id, std::string_view target_id,
                                    const std::optional<std::string>& env);
// Gives the product's targets an earlier Portlark saved the current form of
// their commands (an npm package's tarball made in Portlark's ignored
// folder, and the tarballs earlier builds left in the package moved there);
// the sentences that say so, none when nothing changed. Every start of a
// build, and every check of its yes, calls it first.
Result<std::vector<std::string>> upgrade_targets(const Context& ctx, std::string_view product_id);
// Starts the build an approved build request describes and marks the request
// started with the job.
Result<jobs::JobRecord> run_approved(Context& ctx, std::string_view request_id);

// "Build {product} ({label})", or "Build {label}" when the label already
// names the product.
std::string build_title(std::string_view product_name, std::string_view label);
// One label per target, in order, all different: the name, else the name
// with its folder or id in brackets.
std::vector<std::string> unique_target_names(std::span<const model::Target> targets);

// The settings' limits for the runner: minutes to seconds (held at the
// largest value), 0 off, longer than a century held there.
BuildLimits limits_of(const settings::BuildLimits& minutes);
// "Built {what} in {seconds with one decimal} s".
std::string built_summary(std::string_view what, uint64_t millis);

}  // namespace pl::build
