#pragma once
// A finished build job of the form real builds leave, for tests that need a
// build behind them: its target at the start and again at the end, the given
// artifacts, or the failure sentence with that data; the version it was made
// for when one is given (records from before builds kept it have none).

#include <optional>
#include <string>
#include <vector>

#include "pl/model/artifact.hpp"

namespace pl {
class Context;
}

namespace testkit {

// The job's id, once it has ended; a failed spawn or wait fails the test.
std::string record_build(pl::Context& ctx, const std::string& product_id, const std::string& target_id, bool ok,
                         std::vector<pl::model::Artifact> artifacts = {},
                         std::optional<std::string> version = std::nullopt);

}  // namespace testkit
