#pragma once
// Filing a publish: everything that can be checked beforehand is checked,
// the files are pinned, and one approval request of action "publish" is filed
// whose payload is the whole PublishInput. Nothing is sent until the person
// approves it; an equal request that is still waiting is returned instead of
// a second one.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/input.hpp"

namespace pl {
class Context;
}
namespace pl::jobs {
class JobManager;
}

namespace pl::publish {

struct Filed {
  approvals::Approval request;
  bool already_waiting = false;  // an equal request was pending; nothing new was filed
};

// Files the publish of the product as the caller read it; the product is
// read again only when a legacy own-command destination is given its secret
// scope first. A version below the channel's current release there goes out
// on its own line's tag, unless `move_back`: the person chose to move the
// channel's tag back to it. One that went there with its tag on it already
// (a store's same build) is refused.
Result<Filed> request_publish_with(Context& ctx, const model::Product& product, size_t index, std::string_view version,
                                   std::vector<model::Artifact> files, std::string notes,
                                   approvals::Requester requester, std::vector<std::string> extra_notes,
                                   std::optional<std::string> target, bool move_back = false);
// The same without notes for the approver or a commit pin, for a product read by id.
Result<Filed> request_publish_once(Context& ctx, std::string_view product_id, size_t index, std::string_view version,
                                   std::vector<model::Artifact> files, std::string notes,
                                   approvals::Requester requester);

// The files are still there, or a kind that sends none needs none.
Status ensure_files(const model::Product& product, const Destination& kind, const model::DestinationConfig& config,
                    const std::vector<model::Artifact>& files);
// 1 to 64 ASCII letters, digits, ".", "-" and "+", starting with a letter or digit.
Status check_version(std::string_view version);
// The pending request that would publish exactly the same, newest first.
std::optional<approvals::Approval> waiting_request(const Context& ctx, const PublishInput& input);
// What tells destination `index` from another of the product's with the
// same kind and label: where it sends to (the kind's place, else the first
// setting of the two that differs, an address by its host), else its number
// as `portlark destinations` lists it (from 0). None when no other
// destination shares its kind and label.
std::optional<std::string> told_apart(const model::Product& product, size_t index);
// The destination's name as plans and the release records give it: "{label}
// at {what tells it apart}" where another shares its kind and label, else its label.
std::string told_apart_name(const model::Product& product, size_t index);
// Whether a stored request publishes to this destination as it is configured now.
bool request_is_for(const PublishInput& input, const model::DestinationConfig& config);

// The packaging warnings of the app, disk-image and installer files being sent.
std::vector<std::string> package_notes(const jobs::JobManager& jobs, std::string_view product_id,
                                       const std::vector<model::Artifact>& files);
std::vector<std::string> package_notes(std::span<const jobs::JobRecord> jobs,
                                       const std::vector<model::Artifact>& files);
// The newest succeeded job that collected CI files of which one is still
// there; the flow words the note about files built for another commit.
std::optional<jobs::JobRecord> stale_ci_note(const jobs::JobManager& jobs, std::string_view product_id);
std::optional<jobs::JobRecord> stale_ci_note(std::span<const jobs::JobRecord> jobs);

}  // namespace pl::publish
