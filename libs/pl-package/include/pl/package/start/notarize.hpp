#pragma once
// Notarize requests: notarizing uploads to Apple and cannot be undone, so a
// run that notarizes starts only from an approved request of action
// "notarize". Filing one prepares the run, checks that the signing identity
// can be notarized, shows the plan, and pins the input's digest in the
// payload; an identical waiting request is answered instead of a second one.

#include <optional>
#include <string>
#include <string_view>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/model/product.hpp"
#include "pl/package/start/request.hpp"

namespace pl {
class Context;
}

namespace pl::package::start {

// A filed (or reused) notarize request.
struct Filed {
  approvals::Approval request;
  bool reused = false;  // an identical waiting request was answered
};

// Files the request, or answers an identical pending one when no Ship run's
// job is given. Nothing is filed after a refusal or an error.
Result<Filed> file_notarize(Context& ctx, std::string_view product_id, const PackageRequest& request,
                            approvals::Requester requester, const std::optional<std::string>& scenario_job);
Result<Filed> request_notarize_once(Context& ctx, std::string_view product_id, const PackageRequest& request,
                                    approvals::Requester requester);
// Always a new request, tied to the Ship run's job.
Result<approvals::Approval> request_notarize_for_scenario(Context& ctx, std::string_view product_id,
                                                          const PackageRequest& request,
                                                          approvals::Requester requester, std::string_view job_id);

// Why the identity cannot be notarized, judged by its text alone; none when
// it can.
std::optional<std::string> notarize_identity_problem(const std::optional<std::string>& identity,
                                                     const model::Product& product, approvals::Requester requester);
// The same, looking a SHA-1 fingerprint up in the Keychain (a listing that
// fails counts as an empty one).
std::optional<std::string> notarize_identity_check(const std::optional<std::string>& identity,
                                                   const model::Product& product, approvals::Requester requester);
// Where the requester chooses a signing identity, in its own words.
std::string choose_identity_where(approvals::Requester requester, std::string_view product_id);

}  // namespace pl::package::start
