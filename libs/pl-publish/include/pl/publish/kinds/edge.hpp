#pragma once
// Microsoft Edge Add-ons: one extension ZIP uploaded into the product's draft
// submission, then the submission published, each an operation at Microsoft
// that is polled until it ends.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/value.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/destination.hpp"
#include "pl/runner/redact.hpp"

namespace pl::publish::edge {

inline constexpr std::string_view kKind = "edge-addons";
inline constexpr unsigned kStatusRequests = 120;

class EdgeAddons final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// "{base}/v1/products/{product_id}", the id as one path segment.
Result<std::string> base(const PublishInput& input);
// The last segment of the answer's Location header.
std::optional<std::string> operation_id(const http::Headers& headers);

// One publish's calls.
struct Api {
  std::string client_id;
  std::string api_key;
  http::Client client;
  std::string product_base;
  runner::Redactor redactor;
  jobs::JobCtx job;
  std::chrono::nanoseconds poll;

  http::Request request(http::Method method, std::string url) const;
  // Polls the operation until it ends; its final answer.
  Result<json::Value> wait(std::string_view label, const std::string& status_url);
};

}  // namespace pl::publish::edge
