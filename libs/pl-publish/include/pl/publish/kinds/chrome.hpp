#pragma once
// The Chrome Web Store: one extension ZIP sent to an existing item through
// the store's API (version 2), then submitted for review. Signed in with a
// service account key when one is stored, else with the person's OAuth client
// and the refresh token of the Google sign-in.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/runner/redact.hpp"

namespace pl::publish::chrome {

inline constexpr std::string_view kKind = "chrome-web-store";

class ChromeWebStore final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The token endpoint and the item's status, upload and publish addresses.
struct Urls {
  std::string token;
  std::string status;
  std::string upload;
  std::string publish;
};
Result<Urls> urls(const PublishInput& input);
// The item of the request's channel.
Result<std::string> item_id(const PublishInput& input);
json::Value publish_body(const PublishInput& input);
// The ZIP's manifest.json carries the version (unzip, 30 seconds).
Status check_zip_version(const model::DestinationConfig& config, const std::filesystem::path& zip,
                         std::string_view version);
// Every secret read or made on the way goes into `masker`.
Result<std::string> access_token(http::Client& client, const Urls& urls, const PublishInput& input,
                                 secrets::Secrets& secrets, runner::Redactor& masker,
                                 const runner::CancelToken* stop = nullptr);
Result<std::string> service_account_jwt(std::string_view key_json, std::string_view token_url, uint64_t now);
using keycheck::pem_der;
Error token_failure(uint16_t status, std::string_view body, const runner::Redactor& masker);
Result<json::Value> get_json(http::Client& client, std::string_view url, std::string_view token,
                             std::string_view what, const runner::Redactor& masker,
                             const runner::CancelToken* stop = nullptr);
// The versions published, then those submitted.
std::vector<std::string> versions_in(const json::Value& status);

}  // namespace pl::publish::chrome
