#pragma once
// Approval requests whose work an earlier process left undone: approved but
// never started, or cut off while their job ran. Each program start marks
// them failed with a sentence saying what happened, so they can be filed
// again instead of waiting forever.

#include <string>
#include <vector>

namespace pl {
class Context;
}

namespace pl::flow::publish {

inline constexpr std::string_view kNeverStarted =
    "Approved, but Portlark was closed before the work started. Request it again.";
inline constexpr std::string_view kRollbackCut =
    "Portlark was closed during this rollback; it may be partly rolled back, check the destinations.";

// Marks them failed and gives their ids in list order (newest first). Never
// fails: a request that cannot be read, looked up or changed is left alone.
std::vector<std::string> recover_interrupted(const Context& ctx);

}  // namespace pl::flow::publish
