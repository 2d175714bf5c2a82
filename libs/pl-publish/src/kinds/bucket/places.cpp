/*
 * Turns a bucket destination's settings into the place an upload goes to, and names the objects
 * put there. place() is the centre: it settles the provider first, because that decides which of
 * region and endpoint must be set, then derives origin, host and path from them. file_keys()
 * combines the resulting Place with the release's artifacts. The public address helpers work from
 * the settings alone and share prefix_of() with place(), so links and object keys agree on the
 * folder.
 */
#include "pl/publish/kinds/bucket.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/sigv4.hpp"

namespace pl::publish::bucket {

namespace {

// service_name() indexes this array with the numeric value of Provider, so the order here has to
// follow the enum. A new provider needs its entry at the matching position.
constexpr std::array<std::string_view, 5> kServiceNames = {"Amazon S3", "Cloudflare R2", "Backblaze B2",
                                                           "DigitalOcean Spaces", "your S3 compatible service"};

struct Word {
  std::string_view word;
  Provider provider;
};
// provider() lowers the configured word before it searches here, so an entry with a capital letter
// would never match. Several words may lead to one provider.
constexpr std::array<Word, 11> kWords = {{{"aws", Provider::aws},
                                          {"s3", Provider::aws},
                                          {"r2", Provider::r2},
                                          {"cloudflare", Provider::r2},
                                          {"b2", Provider::b2},
                                          {"backblaze", Provider::b2},
                                          {"spaces", Provider::spaces},
                                          {"digitalocean", Provider::spaces},
                                          {"custom", Provider::custom},
                                          {"minio", Provider::custom},
                                          {"other", Provider::custom}}};

// A string made of slashes alone ends up empty, which callers treat the same as no folder.
std::string_view trim_slashes(std::string_view s) {
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// "/apps/mac/" becomes "apps/mac", so keys and links can add their own slashes without doubling
// them. An unset prefix gives an empty string.
std::string prefix_of(const model::DestinationConfig& config) {
  return std::string(trim_slashes(common::opt(config, "prefix").value_or("")));
}

// The hint is appended after a comma, so it has to read as the end of a sentence, such as "for
// example us-east-1".
Error missing(const model::DestinationConfig& config, std::string_view label, std::string_view key,
              std::string_view hint) {
  return msg(fmt::format("{}: set \"{}\" ({}) in the destination settings, {}", config.label, label, key, hint));
}

Result<std::string> region_or(const model::DestinationConfig& config, std::string_view hint) {
  auto region = common::opt(config, "region");
  if (!region) return std::unexpected(missing(config, "Region", "region", hint));
  return std::move(*region);
}

// Each slash-separated segment encoded, the slashes kept.
std::string encode_segments(std::string_view path) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // On the last segment slash is npos, and substr cuts the oversized length down to what is
    // left. Empty segments survive: "a//b" keeps both slashes.
    out += sigv4::uri_encode(path.substr(start, slash - start), false);
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string_view service_name(Provider provider) { return kServiceNames[static_cast<size_t>(provider)]; }

// With prefix "apps", version "1.2.0" and file "App.dmg" the key is "apps/1.2.0/App.dmg". Without
// a prefix the key starts at the version, since a leading slash would be part of the object's
// name.
std::string Place::file_key(std::string_view version, std::string_view file_name) const {
  if (prefix.empty()) return fmt::format("{}/{}", version, file_name);
  return fmt::format("{}/{}/{}", prefix, version, file_name);
}

Result<Provider> provider(const model::DestinationConfig& config) {
  auto word = common::opt(config, "provider");
  // With no provider named, an endpoint alone is enough to mean a custom service; with neither,
  // AWS is assumed.
  if (!word) return common::opt(config, "endpoint") ? Provider::custom : Provider::aws;
  const std::string lower = text::to_ascii_lower(*word);
  auto found = std::ranges::find(kWords, std::string_view(lower), &Word::word);
  if (found == kWords.end())
    return std::unexpected(msg(fmt::format(
        "{}: \"{}\" is not a service Portlark knows. Use aws, r2, b2, spaces or custom.", config.label, lower)));
  return found->provider;
}

Result<std::string> endpoint_origin(const model::DestinationConfig& config, std::string_view endpoint) {
  auto refused = [&] {
    return std::unexpected(msg(fmt::format("{}: the endpoint \"{}\" is not an address. Write it like {} (no folder "
                                           "after it).",
                                           config.label, endpoint, hosts::kExampleS3Service)));
  };
  auto u = http::url_parts(text::trim_unicode(endpoint));
  if (!u || (u->scheme != "https" && u->scheme != "http") || u->host.empty() || (!u->path.empty() && u->path != "/") ||
      !u->query.empty() || !u->fragment.empty() || !u->user.empty() || !u->password.empty())
    return refused();
  std::string origin = fmt::format("{}://{}", u->scheme, text::to_ascii_lower(u->host));
  if (!u->port.empty()) origin += ":" + u->port;
  return origin;
}

// The port stays in the result when the origin has one. An origin that cannot be parsed gives an
// empty string, not an error.
std::string host_of(std::string_view origin) {
  auto u = http::url_parts(origin);
  if (!u || u->host.empty()) return {};
  std::string host = text::to_ascii_lower(u->host);
  if (!u->port.empty()) host += ":" + u->port;
  return host;
}

// Dots are left out on purpose of the test: a name like "my.app" in front of the S3 host would add
// a label that a wildcard TLS certificate does not cover. Capitals and underscores fail too.
bool dns_style(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Result<Place> place(const model::DestinationConfig& config) {
  Place p;
  p.bucket = PL_TRY(common::req(config, "bucket", "Bucket"));
  if (p.bucket.find('/') != std::string::npos || text::has_unicode_space(p.bucket))
    return std::unexpected(msg(fmt::format(
        "{}: the bucket is a name only, like my-app-downloads (no slash or space). Put the folder in \"prefix\".",
        config.label)));
  p.prefix = prefix_of(config);
  p.provider = PL_TRY(provider(config));
  const auto endpoint = common::opt(config, "endpoint");
  const auto region = common::opt(config, "region");
  // Stays false unless the bucket name becomes part of the host; the path after the switch depends
  // on it.
  bool in_host = false;
  switch (p.provider) {
    case Provider::aws:
      // A given endpoint is used as it stands and the bucket goes into the path, even if its name
      // would fit in a host.
      if (endpoint) {
        p.origin = PL_TRY(endpoint_origin(config, *endpoint));
        p.region = region.value_or("us-east-1");
        break;
      }
      p.region = PL_TRY(region_or(config, "for example us-east-1"));
      // Bucket "my-app" in eu-west-1 gets a host starting "my-app.s3.eu-west-1." and no bucket in
      // the path. Bucket "my.app" gets "s3.eu-west-1." and the path "/my.app".
      in_host = dns_style(p.bucket);
      p.origin = in_host ? fmt::format("https://{}.s3.{}.{}", p.bucket, p.region, hosts::kAmazonS3Domain)
                         : fmt::format("https://s3.{}.{}", p.region, hosts::kAmazonS3Domain);
      break;
    case Provider::r2:
      if (!endpoint)
        return std::unexpected(missing(config, "Endpoint", "endpoint", fmt::format("like {}", hosts::kExampleR2Endpoint)));
      p.origin = PL_TRY(endpoint_origin(config, *endpoint));
      // R2 accepts "auto" as its region, so only the endpoint is mandatory here.
      p.region = region.value_or("auto");
      break;
    case Provider::b2:
      // The region is required even beside an endpoint, as it is not worked out from the
      // endpoint's host.
      p.region = PL_TRY(region_or(config, "for example us-west-004 (shown next to the endpoint of your bucket)"));
      p.origin = endpoint ? PL_TRY(endpoint_origin(config, *endpoint))
                          : fmt::format("https://s3.{}.{}", p.region, hosts::kBackblazeB2Domain);
      break;
    case Provider::spaces:
      p.region = PL_TRY(region_or(config, "for example nyc3"));
      p.origin = endpoint ? PL_TRY(endpoint_origin(config, *endpoint))
                          : fmt::format("https://{}.{}", p.region, hosts::kSpacesDomain);
      break;
    case Provider::custom:
      if (!endpoint)
        return std::unexpected(missing(config, "Endpoint", "endpoint", fmt::format("like {}", hosts::kExampleS3Service)));
      p.origin = PL_TRY(endpoint_origin(config, *endpoint));
      p.region = region.value_or("us-east-1");
      break;
  }
  // Has to follow the switch, which sets the origin in each of its cases.
  p.host = host_of(p.origin);
  if (!in_host) p.path = "/" + sigv4::uri_encode(p.bucket, false);
  return p;
}

// Falls back to the stable name twice: when the release has no feed word, and when no channel name
// can be formed from the stable one.
std::string feed_name(const PublishInput& input, std::string_view stable_name) {
  const auto word = channel::feed_word(input.channel, input.version);
  if (!word) return std::string(stable_name);
  return channel::channel_feed_name(stable_name, *word).value_or(std::string(stable_name));
}

// Feeds come after the other files, so a caller that uploads in this order has the downloads in
// place before a feed announces them. Feed keys carry no version, which keeps their address the
// same from release to release.
std::vector<std::pair<std::string, model::Artifact>> file_keys(const Place& place, const PublishInput& input) {
  std::vector<std::pair<std::string, model::Artifact>> out;
  for (const auto& a : input.artifacts)
    if (a.kind != "feed") out.emplace_back(place.file_key(input.version, common::file_name(a.path)), a);
  for (const auto& a : input.artifacts) {
    if (a.kind != "feed") continue;
    std::string key = feed_name(input, common::file_name(a.path));
    if (!place.prefix.empty()) key = place.prefix + "/" + key;
    out.emplace_back(std::move(key), a);
  }
  return out;
}

std::optional<std::string> public_url(const model::DestinationConfig& config) {
  auto url = common::opt(config, "public_url");
  if (!url) return std::nullopt;
  return std::string(without_trailing_slashes(*url));
}

// The name is used as given; a channel's feed name has to be worked out by the caller, for
// instance with feed_name().
std::optional<std::string> feed_url(const model::DestinationConfig& config, std::string_view name) {
  auto base = public_url(config);
  if (!base) return std::nullopt;
  return join_url(*base, prefix_of(config), name);
}

// The base is copied unencoded and should not end in a slash. An empty folder or name drops out
// together with its slash.
std::string join_url(std::string_view base, std::string_view folder, std::string_view name) {
  std::string out(base);
  if (!folder.empty()) out += "/" + encode_segments(folder);
  if (!name.empty()) out += "/" + encode_segments(name);
  return out;
}

std::string_view content_type(const fs::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {"dmg", "application/x-apple-diskimage"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"tgz", "application/gzip"},
      {"json", "application/json"},
      {"xml", "application/xml"},
      {"yml", "text/yaml"},
      {"yaml", "text/yaml"},
      {"txt", "text/plain"},
      {"md", "text/plain"},
      {"sig", "text/plain"},
      {"", "application/octet-stream"},
  }};
  // Only the part after the last dot counts, so "app.tar.gz" is looked up as "gz". A name without
  // a dot, or with its only dot in front, gets the fallback type.
  const std::string name = text::from_utf8_lossy(path.filename().native());
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return kTypes.back().second;
  const std::string ext = text::to_ascii_lower(std::string_view(name).substr(dot + 1));
  auto found = std::ranges::find(kTypes, std::string_view(ext), &std::pair<std::string_view, std::string_view>::first);
  return found == kTypes.end() ? kTypes.back().second : found->second;
}

// A plain text search, not an XML parser: it takes the first opening tag without attributes and
// leaves entities undecoded. An absent, unclosed or blank element gives nullopt, and long text is
// cut to 300 characters.
std::optional<std::string> xml_tag(std::string_view body, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  const size_t start = body.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + open.size();
  const size_t end = body.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = text::trim_unicode(body.substr(from, end - from));
  if (text.empty()) return std::nullopt;
  return std::string(text::first_chars(text, 300));
}

std::string display(std::string_view bucket, std::string_view key) { return fmt::format("s3://{}/{}", bucket, key); }

}  // namespace pl::publish::bucket
