#include "pl/flow/ci/records.hpp"

#include "pl/json/json.hpp"
#include "pl/json/path.hpp"

namespace pl::flow::ci {

Result<std::vector<RunInfo>> read_runs(std::string_view text) { return json::from_text<std::vector<RunInfo>>(text); }

}  // namespace pl::flow::ci
