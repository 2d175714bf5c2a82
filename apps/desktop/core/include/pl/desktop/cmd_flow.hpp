#pragma once
// Starting the approved work the window asks for by a request's id, and the
// words the window shows for a product's Ship steps.

#include <expected>
#include <string>
#include <string_view>

#include "pl/jobs/record.hpp"
#include "pl/model/product.hpp"
#include "pl/release/scenario.hpp"

namespace pl {
class Context;
}

namespace pl::desktop::cmd_flow {

// The job of an approved rollback request, or the page's sentence: the
// approvals' not-found text, "{id} is not a rollback request.", "Approve the
// rollback first." or why the job could not start. The context must outlive
// the job.
std::expected<jobs::JobRecord, std::string> dispatch_rollback(Context& ctx, std::string_view id);

// The step as the window names it: "Build {target's name}", "Package as DMG",
// "Publish to {destination's label}" or "Publish to a destination that is
// gone", and so on.
std::string step_label(const model::Product& product, const release::ScenarioStep& step);

}  // namespace pl::desktop::cmd_flow
