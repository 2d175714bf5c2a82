#pragma once
// Where a bucket destination's files go: the service its settings name, the
// address every request is sent to and signed for, the object key of each
// file, the update feeds' names per channel, the public addresses people
// download from, content types, and one tag of an S3 XML answer. Pure: no
// network, no clock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"

namespace pl::publish {
struct PublishInput;
}

namespace pl::publish::bucket {

namespace fs = std::filesystem;

enum class Provider : uint8_t { aws, r2, b2, spaces, custom };

// "Amazon S3", "Cloudflare R2", "Backblaze B2", "DigitalOcean Spaces",
// "your S3 compatible service".
std::string_view service_name(Provider provider);

// The help texts of the two address settings.
inline constexpr std::string_view kEndpointHelp =
    "The S3 address, e.g. https://ACCOUNT_ID.r2.cloudflarestorage.com. Needed for r2 and custom; aws, b2 and spaces "
    "build it from the region.";
inline constexpr std::string_view kPublicUrlHelp =
    "Where people download from, e.g. https://downloads.example.com/app. The update feed and its download links are "
    "built from it.";

// One bucket destination's address.
struct Place {
  std::string origin;  // scheme and authority, no trailing slash
  std::string host;    // signed as "host": the host, and ":port" when not the default
  std::string path;    // "" with the bucket in the host, else "/" and the encoded bucket
  std::string region;
  std::string bucket;  // as set
  std::string prefix;  // the folder, without leading or trailing slashes
  Provider provider = Provider::aws;

  // "{prefix}/{version}/{file}", or "{version}/{file}" without a folder; raw text.
  std::string file_key(std::string_view version, std::string_view file_name) const;
};

// The service the settings name; aws by default, custom when only an endpoint is set.
Result<Provider> provider(const model::DestinationConfig& config);
// Every settings check of a bucket destination, the first failure returned.
Result<Place> place(const model::DestinationConfig& config);
// The endpoint as an origin ("https://host:port"), or why it is not one.
Result<std::string> endpoint_origin(const model::DestinationConfig& config, std::string_view endpoint);
// The origin's host and a port that is not the default; empty when unreadable.
std::string host_of(std::string_view origin);
// Whether the name may be the first label of a host (lowercase letters,
// digits and dashes only).
bool dns_style(std::string_view name);

// Every file of one publish with its key: the files first, in input order,
// then the update feeds (kind "feed") in the folder under their channel name.
std::vector<std::pair<std::string, model::Artifact>> file_keys(const Place& place, const PublishInput& input);
// The update feed's file name on the input's channel.
std::string feed_name(const PublishInput& input, std::string_view stable_name);

// The `public_url` setting without trailing slashes.
std::optional<std::string> public_url(const model::DestinationConfig& config);
// The public address of a name (a feed's file name, or a version) in the
// destination's folder; none without a public address.
std::optional<std::string> feed_url(const model::DestinationConfig& config, std::string_view name);
// The base, then the folder and the name, each slash-separated part encoded.
std::string join_url(std::string_view base, std::string_view folder, std::string_view name);

// The content type by the file's extension; "application/octet-stream" otherwise.
std::string_view content_type(const fs::path& path);
// The trimmed text of the first <tag>...</tag>, at most 300 characters; none
// when a tag is missing or the text is empty.
std::optional<std::string> xml_tag(std::string_view body, std::string_view tag);
// "s3://{bucket}/{key}", for logs and plans.
std::string display(std::string_view bucket, std::string_view key);

}  // namespace pl::publish::bucket

template <>
struct pl::json::Enum<pl::publish::bucket::Provider> {
  static constexpr std::string_view names[] = {"aws", "r2", "b2", "spaces", "custom"};
};

template <>
struct pl::json::Record<pl::publish::bucket::Place> {
  using T = pl::publish::bucket::Place;
  static constexpr std::string_view name = "Place";
  static constexpr auto fields = std::make_tuple(
      Field<&T::origin>{"origin", Need::Required}, Field<&T::host>{"host", Need::Required},
      Field<&T::path>{"path", Need::Required}, Field<&T::region>{"region", Need::Required},
      Field<&T::bucket>{"bucket", Need::Required}, Field<&T::prefix>{"prefix", Need::Required},
      Field<&T::provider>{"provider", Need::Required});
};
