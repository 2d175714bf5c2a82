#pragma once
// Starting a packaging job: a notarizing request checked against its approved
// request and the input it pinned, the run prepared, what interrupted runs
// left behind cleared, a given disk-image layout stored, and the job started.
// The job marks the approved request executed, checks the pin once more and
// runs the packaging body; a failure marks the request failed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"
#include "pl/package/start/request.hpp"

namespace pl {
class Context;
}
namespace pl::jobs {
class JobManager;
}

namespace pl::package::start {

namespace fs = std::filesystem;

// How old a temporary folder of a run must be before a start removes it.
inline constexpr std::chrono::seconds kLeftoverAge{120};

// The new job's queued record, or the first refusal (no job then).
Result<jobs::JobRecord> start_package(Context& ctx, std::string_view product_id, PackageRequest request);

// The digest a notarize request pins: of the folder's tree for a folder,
// else of the file's bytes; lowercase hexadecimal.
Result<std::string> input_sha256(const fs::path& input);

// Succeeds when there is no input to check or the input still has the digest
// the request pinned under "input_sha256"; else the sentence saying nothing
// was sent to Apple.
Status verify_input_unchanged(const approvals::Approval& request, const std::optional<fs::path>& input);

// Whether one of the newest job records of any product is a packaging or
// notarizing job that is queued or running.
bool packaging_live(const jobs::JobManager& jobs);

// Unless a packaging job is live: removes the partial files an interrupted
// run left in `out_dir` (".{stem}.{8 hex}.partial{ext}", regular files
// only), and this user's run folders that
// are at least kLeftoverAge old, never following a link, in `temp_dir` (the
// system's temporary folder). Answers what it removed; what cannot be read or
// removed is passed over.
std::vector<fs::path> clear_leftovers(const jobs::JobManager& jobs, const fs::path& out_dir, const fs::path& temp_dir);

}  // namespace pl::package::start
