// pl-probe bucket request|head|put|list-one|explain: the signed requests of a
// bucket session. CONFIG is a DestinationConfig as JSON text; the keys come
// from --secret ACCOUNT=VALUE under the config's account profile
// (PORTLARK_SECRETS=memory).
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pl/base/clock.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/kinds/bucket_dest.hpp"
#include "pl/publish/kinds/bucket_session.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace bucket = pl::publish::bucket;
namespace http = pl::http;
namespace json = pl::json;

std::optional<http::Method> method_of(std::string_view word) {
  for (auto m : {http::Method::get, http::Method::head, http::Method::put})
    if (http::method_name(m) == word) return m;
  return std::nullopt;
}

// "a=1&b=2" as raw pairs, in order.
std::vector<pl::publish::sigv4::Pair> pairs_of(std::string_view text) {
  std::vector<pl::publish::sigv4::Pair> out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    const auto eq = item.find('=');
    out.emplace_back(std::string(item.substr(0, eq)), eq == item.npos ? "" : std::string(item.substr(eq + 1)));
    text = amp == text.npos ? std::string_view() : text.substr(amp + 1);
  }
  return out;
}

std::string prepared_json(const http::Request& r, std::string canonical) {
  json::Array headers;
  for (const auto& [name, value] : r.headers) headers.push_back(json::Array{json::Value(name), json::Value(value)});
  json::Object o;
  o.push_back_unchecked("method", json::Value(std::string(http::method_name(r.method))));
  o.push_back_unchecked("url", json::Value(r.url));
  o.push_back_unchecked("headers", json::Value(std::move(headers)));
  o.push_back_unchecked("canonical_request", json::Value(std::move(canonical)));
  return json::to_compact(json::Value(std::move(o)));
}

int with_session(const std::string& config_text, probe::Args a,
                 const std::function<int(bucket::Session&)>& body) {
  auto config = json::from_text<pl::model::DestinationConfig>(config_text);
  if (!config) return probe::fail(config.error());
  return probe::with_secrets(a, [&](pl::secrets::Secrets& secrets) {
    auto place = bucket::place(*config);
    if (!place) return probe::fail(place.error());
    auto keys = bucket::keys_for(*config, secrets);
    if (!keys) return probe::fail(keys.error());
    auto session =
        bucket::Session::open(std::move(*place), std::move(*keys), pl::publish::common::command_limit(*config));
    if (!session) return probe::fail(session.error());
    return body(*session);
  });
}

int request(const std::vector<std::string>& p, probe::Args a) {
  auto method = method_of(p[1]);
  if (!method) return probe::usage("bucket");
  bucket::Call call{.method = *method, .key = p[2]};
  if (auto q = probe::option(a, "--query")) call.query = pairs_of(*q);
  for (const auto& h : probe::options(a, "--header")) {
    const auto eq = h.find('=');
    if (eq == std::string::npos) return probe::usage("bucket");
    call.headers.emplace_back(h.substr(0, eq), h.substr(eq + 1));
  }
  if (auto payload = probe::option(a, "--payload")) call.payload_sha256 = *payload;
  std::optional<pl::clock::FakeClock> fixed;
  std::optional<pl::clock::ScopedClock> scope;
  if (auto at = probe::option(a, "--at")) {
    auto seconds = pl::text::read_u64(*at);
    if (!seconds) return probe::usage("bucket");
    fixed.emplace(pl::clock::SystemTime{} + std::chrono::seconds(*seconds));
    scope.emplace(*fixed);
  }
  return with_session(p[0], a, [&](bucket::Session& session) {
    const http::Request r = session.request(call);
    std::string date;
    for (const auto& [name, value] : r.headers)
      if (name == "x-amz-date") date = value;
    return probe::println(prepared_json(r, session.canonical_request(call, date)));
  });
}

int run(std::string_view verb, probe::Args a) {
  const auto p = probe::positional(a, {"--secret", "--query", "--header", "--payload", "--at"});
  if (verb == "request" && p.size() == 3) return request(p, a);
  if (verb == "head" && p.size() == 2)
    return with_session(p[0], a, [&](bucket::Session& session) {
      auto object = session.head(p[1]);
      if (!object) return probe::fail(object.error());
      if (!object->present) return probe::println("absent");
      return probe::println(fmt::format("present {} {}",
                                        object->length ? std::to_string(*object->length) : std::string("-"),
                                        object->digest.value_or("-")));
    });
  if (verb == "put" && p.size() == 3)
    return with_session(p[0], a, [&](bucket::Session& session) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(p[2], ec);
      if (ec) return probe::fail(pl::io_error(ec.value()));
      auto digest = pl::package::checksum::sha256_file(p[2]);
      if (!digest) return probe::fail(digest.error());
      auto sent = session.put_file(p[1], p[2], size, *digest, probe::flag(a, "--feed"));
      return sent ? probe::println("ok") : probe::fail(sent.error());
    });
  if (verb == "list-one" && p.size() == 1)
    return with_session(p[0], a, [&](bucket::Session& session) {
      auto listed = session.list_one();
      if (listed) return probe::println("ok");
      if (const auto* refused = std::get_if<bucket::Refusal>(&listed.error()))
        return probe::fail(fmt::format("refused {}: {}", refused->status, refused->explain(session.place())));
      return probe::fail(std::get<pl::Error>(listed.error()));
    });
  if (verb == "explain" && p.size() == 3) {
    auto config = json::from_text<pl::model::DestinationConfig>(p[0]);
    if (!config) return probe::fail(config.error());
    auto place = bucket::place(*config);
    if (!place) return probe::fail(place.error());
    auto status = pl::text::read_u64(p[1]);
    if (!status || *status > 65535) return probe::usage("bucket");
    return probe::println(bucket::refusal(static_cast<uint16_t>(*status), p[2]).explain(*place));
  }
  return probe::usage("bucket");
}

PL_PROBE_VERBS("bucket", "request head put list-one explain", run,
               "bucket request CONFIG METHOD KEY [--query NAME=VALUE&...] [--header NAME=VALUE]... [--payload HASH] "
               "[--at SECONDS] | head CONFIG KEY | put CONFIG KEY FILE [--feed] | list-one CONFIG | "
               "explain CONFIG STATUS BODY (each with --secret ACCOUNT=VALUE...)");

}  // namespace
