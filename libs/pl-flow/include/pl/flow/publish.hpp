#pragma once
// Publish requests as every front end files them: checked, given release
// notes and notes for the person who approves, and handed to the publishing
// library, which pins the files and files the request. Beside it, filing a
// failed request once more, and the requests an earlier process left undone:
// approved but never started, or cut off while their job ran. Each program
// start marks those failed with a sentence saying what happened, so they can
// be filed again instead of waiting forever.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"
#include "pl/publish/request.hpp"

namespace pl {
class Context;
}

namespace pl::flow::publish {

using pl::publish::Filed;

// Checks a publish of `files` at `version` (as typed) to the product's
// destination at `index` and files it for approval, or gives the refusal
// that says what to do first. Blank notes are replaced by the release notes
// of the version, except for an announcement, which also drops the files.
Result<Filed> file_publish_request(Context& ctx, std::string_view product_id, std::string_view version,
                                   std::string notes, size_t index, std::vector<model::Artifact> files,
                                   approvals::Requester requester);

// Refuses a version other than that of the newest packaged or built files;
// does nothing when `check` is false or nothing was built.
Status ensure_version_matches(const Context& ctx, const model::Product& product, std::string_view version,
                              bool check);

// The notes of the version's release record when they are not blank, else
// the Markdown of the changes since the last release, dated today.
Result<std::string> notes_for(const Context& ctx, const model::Product& product, std::string_view version);

// Files a failed publish or rollback request once more: a publish with the
// same files, version and notes to the destination of that kind and label as
// it is configured now, a rollback to the same version.
Result<Filed> request_again(Context& ctx, std::string_view request_id, approvals::Requester requester);

inline constexpr std::string_view kNeverStarted =
    "Approved, but Portlark was closed before the work started. Request it again.";
inline constexpr std::string_view kRollbackCut =
    "Portlark was closed during this rollback; it may be partly rolled back, check the destinations.";

// Marks them failed and gives their ids in list order (newest first). Never
// fails: a request that cannot be read, looked up or changed is left alone.
std::vector<std::string> recover_interrupted(const Context& ctx);

}  // namespace pl::flow::publish
