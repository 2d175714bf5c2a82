#pragma once
// The bucket destination: a release's files into an S3-compatible bucket, each
// into the version's folder, the update feeds last into the folder above;
// files the bucket already holds with the same content are not sent again.

#include <memory>
#include <string_view>
#include <vector>

#include "pl/publish/destination.hpp"
#include "pl/publish/kinds/bucket_session.hpp"

namespace pl::publish::bucket {

inline constexpr std::string_view kKind = "bucket";
inline constexpr std::string_view kDocsUrl =
    "https://docs.aws.amazon.com/AmazonS3/latest/API/sig-v4-authenticating-requests.html";
inline constexpr std::string_view kAccessKeyId = "s3:access_key_id";
inline constexpr std::string_view kSecretAccessKey = "s3:secret_access_key";
inline constexpr std::string_view kSessionToken = "s3:session_token";
// One upload takes at most this many bytes.
inline constexpr uint64_t kMaxUpload = 5'000'000'000;

class Bucket final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  bool serves_update_feed(const model::DestinationConfig&) const override;
  // The endpoint or the region made required where the service needs it.
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The destination's keys from the secret store under its account profile;
// a missing key fails with the missing-secret sentence.
Result<Account> keys_for(const model::DestinationConfig& config, secrets::Secrets& secrets);

}  // namespace pl::publish::bucket
