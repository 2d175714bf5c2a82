// pl-probe sigv4 ... and pl-probe bucket ...: request signing for S3-compatible
// storage and the bucket destination's places. CONFIG is a DestinationConfig
// as JSON text, INPUT a file holding a PublishInput, REQUEST a JSON object
// with method, path, query and headers ([name, value] pairs), payload_hash,
// region, service and amz_date.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/bucket.hpp"
#include "pl/publish/sigv4.hpp"
#include "pl/base/text.hpp"
#include "json_args.hpp"
#include "probe.hpp"

namespace {

namespace sigv4 = pl::publish::sigv4;
namespace bucket = pl::publish::bucket;

struct RequestText {
  std::string method;
  std::string path;
  std::vector<sigv4::Pair> query;
  std::vector<sigv4::Pair> headers;
  std::string payload_hash;
  std::string region;
  std::string service;
  std::string amz_date;

  sigv4::SignRequest view() const {
    return {method, path, query, headers, payload_hash, region, service, amz_date};
  }
};

struct CanonicalText {
  std::string canonical_request;
  std::string signed_headers;
};

}  // namespace

template <>
struct pl::json::Record<CanonicalText> {
  using T = CanonicalText;
  static constexpr std::string_view name = "CanonicalText";
  static constexpr auto fields = std::make_tuple(Field<&T::canonical_request>{"canonical_request", Need::Required},
                                                 Field<&T::signed_headers>{"signed_headers", Need::Required});
};

namespace {

// [[name, value], ...]: none when any item is not a pair of texts.
std::optional<std::vector<sigv4::Pair>> pairs_of(const pl::json::Value* v) {
  std::vector<sigv4::Pair> out;
  if (v == nullptr || v->is_null()) return out;
  const auto* items = v->as_array();
  if (items == nullptr) return std::nullopt;
  for (const auto& item : *items) {
    const auto* pair = item.as_array();
    if (pair == nullptr || pair->size() != 2 || !(*pair)[0].as_string() || !(*pair)[1].as_string()) return std::nullopt;
    out.emplace_back(*(*pair)[0].as_string(), *(*pair)[1].as_string());
  }
  return out;
}

pl::Result<RequestText> request_of(const std::string& text) {
  const pl::json::Value v = PL_TRY(pl::json::parse_value(text));
  RequestText r;
  auto field = [&](std::string_view key, std::string& into) {
    const auto* f = v.find(key);
    if (f == nullptr || f->as_string() == nullptr) return false;
    into = *f->as_string();
    return true;
  };
  auto query = pairs_of(v.find("query"));
  auto headers = pairs_of(v.find("headers"));
  if (!field("method", r.method) || !field("path", r.path) || !field("payload_hash", r.payload_hash) ||
      !field("region", r.region) || !field("service", r.service) || !field("amz_date", r.amz_date) || !query || !headers)
    return std::unexpected(pl::msg("REQUEST needs method, path, payload_hash, region, service and amz_date as texts, "
                                   "query and headers as [name, value] pairs"));
  r.query = std::move(*query);
  r.headers = std::move(*headers);
  return r;
}

template <class F>
int with_request(const std::string& text, const F& then) {
  auto r = request_of(text);
  if (!r) return probe::fail(r.error());
  return then(*r);
}

int sigv4_area(std::string_view verb, probe::Args a) {
  if (verb == "encode") {
    auto pos = probe::positional(a, {});
    if (pos.size() != 1) return probe::usage("sigv4");
    return probe::println(sigv4::uri_encode(pos[0], probe::flag(a, "--keep-slash")));
  }
  if (verb == "amz-date" && a.size() == 1) {
    auto seconds = pl::text::read_u64(a[0]);
    if (!seconds) return probe::usage("sigv4");
    return probe::println(sigv4::amz_date(*seconds));
  }
  if (verb == "query" && a.size() == 1) {
    auto v = pl::json::parse_value(a[0]);
    if (!v) return probe::fail(v.error());
    auto pairs = pairs_of(&*v);
    if (!pairs) return probe::fail("PAIRS is a JSON array of [name, value] texts");
    return probe::println(sigv4::canonical_query(*pairs));
  }
  if (verb == "sha256-hex" && a.size() == 1) return probe::println(sigv4::sha256_hex(a[0]));
  if (verb == "signing-key" && a.size() == 4)
    return probe::println(pl::ids::hex(sigv4::signing_key(a[0], a[1], a[2], a[3])));
  if (verb == "canonical" && a.size() == 1)
    return with_request(a[0], [](const RequestText& r) {
      auto c = sigv4::canonical_request(r.view());
      return probe::println(pl::json::to_compact(CanonicalText{std::move(c.request), std::move(c.signed_headers)}));
    });
  if (verb == "sign" && a.size() == 3)
    return with_request(a[0], [&](const RequestText& r) {
      return probe::println(sigv4::sign(r.view(), sigv4::SigningKeys{a[1], a[2]}));
    });
  return probe::usage("sigv4");
}

int bucket_area(std::string_view verb, probe::Args a) {
  using Config = pl::model::DestinationConfig;
  using Input = pl::publish::PublishInput;
  if (verb == "provider" && a.size() == 1)
    return probe::with_json<Config>(a[0], [](const Config& c) {
      auto p = bucket::provider(c);
      if (!p) return probe::fail(p.error());
      return probe::println(pl::json::Enum<bucket::Provider>::names[static_cast<size_t>(*p)]);
    });
  if (verb == "place" && a.size() == 1)
    return probe::with_json<Config>(a[0], [](const Config& c) {
      auto p = bucket::place(c);
      if (!p) return probe::fail(p.error());
      return probe::println(pl::json::to_compact(*p));
    });
  if (verb == "endpoint" && a.size() == 2)
    return probe::with_json<Config>(a[0], [&](const Config& c) {
      auto o = bucket::endpoint_origin(c, a[1]);
      if (!o) return probe::fail(o.error());
      return probe::println(*o);
    });
  if (verb == "host-of" && a.size() == 1) return probe::println(bucket::host_of(a[0]));
  if (verb == "dns-style" && a.size() == 1) return probe::println(bucket::dns_style(a[0]) ? "true" : "false");
  if (verb == "file-keys" && a.size() == 1)
    return probe::with_json_file<Input>(a[0], [](const Input& input) {
      auto p = bucket::place(input.config);
      if (!p) return probe::fail(p.error());
      std::string out;
      for (const auto& [key, artifact] : bucket::file_keys(*p, input))
        out += fmt::format("{}\t{}\n", key, artifact.path.string());
      return probe::print(out);
    });
  if (verb == "feed-name" && a.size() == 2)
    return probe::with_json_file<Input>(a[0], [&](const Input& input) {
      return probe::println(bucket::feed_name(input, a[1]));
    });
  if (verb == "public-url" && a.size() == 1)
    return probe::with_json<Config>(a[0], [](const Config& c) {
      auto url = bucket::public_url(c);
      return url ? probe::println(*url) : 0;
    });
  if (verb == "feed-url" && a.size() == 2)
    return probe::with_json<Config>(a[0], [&](const Config& c) {
      auto url = bucket::feed_url(c, a[1]);
      return url ? probe::println(*url) : 0;
    });
  if (verb == "join-url" && a.size() == 3) return probe::println(bucket::join_url(a[0], a[1], a[2]));
  if (verb == "content-type" && a.size() == 1) return probe::println(bucket::content_type(a[0]));
  if (verb == "xml-tag" && a.size() == 2) {
    auto text = bucket::xml_tag(a[0], a[1]);
    return text ? probe::println(*text) : 0;
  }
  return probe::usage("bucket");
}

PL_PROBE_AREA("sigv4", sigv4_area,
              "sigv4 encode TEXT [--keep-slash] | amz-date SECONDS | query PAIRS_JSON | sha256-hex TEXT | "
              "signing-key SECRET DATE REGION SERVICE | canonical REQUEST_JSON | sign REQUEST_JSON ACCESS_KEY_ID "
              "SECRET_ACCESS_KEY");
PL_PROBE_AREA("bucket", bucket_area,
              "bucket provider CONFIG | place CONFIG | endpoint CONFIG TEXT | host-of ORIGIN | dns-style NAME | "
              "file-keys INPUT | feed-name INPUT NAME | public-url CONFIG | feed-url CONFIG NAME | "
              "join-url BASE FOLDER NAME | content-type PATH | xml-tag BODY TAG");

}  // namespace
