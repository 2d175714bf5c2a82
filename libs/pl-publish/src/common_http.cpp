// The web side of the destinations' common helpers: one client shape, and
// failures worded without the request's address or any secret.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/clock.hpp"
#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/document.hpp"
#include "pl/publish/common.hpp"

namespace pl::publish::common {

namespace {

void remove_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

Result<pl::http::Client> http(bool follow_redirects) {
  pl::http::Options o;
  o.user_agent = "Portlark/0.1.0";
  o.total = kHttpTotal;
  if (!follow_redirects) o.max_redirects = 0;
  auto c = pl::http::Client::create(std::move(o));
  if (!c) return std::unexpected(Error(error::Message{fmt::format("HTTP client: {}", c.error())}));
  return std::move(*c);
}

std::string failure_text(const pl::http::Request& request, const pl::http::Failure& failure) {
  std::string text = failure.text;
  // The written form first: it may hold the given one.
  if (auto written = pl::http::normalize_url(request.url)) remove_all(text, *written);
  remove_all(text, request.url);
  return text;
}

Error http_err(std::string_view what, const pl::http::Request& request, const pl::http::Failure& failure,
               const runner::Redactor& masker) {
  return Error(error::Message{masker.apply(fmt::format("{}: {}", what, failure_text(request, failure)))});
}

Result<bool> remote_exists(pl::http::Client& client, std::string_view address, std::chrono::seconds limit) {
  pl::http::Request request;
  request.url = std::string(address);
  request.total = limit;
  // Only the status counts.
  request.read_body = [](uint16_t) { return false; };
  auto answer = client.send(request);
  if (!answer)
    return std::unexpected(
        msg(fmt::format("could not reach {} within {} seconds ({}). Check your connection and try again", address,
                        limit.count(), failure_text(request, answer.error()))));
  if (answer->status == 404) return false;
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(msg(fmt::format("{} answered {}", address, answer->status)));
  return true;
}

Result<pl::http::Answer> check_status(pl::http::Answer answer, std::string_view what, const runner::Redactor& masker) {
  if (answer.status >= 200 && answer.status <= 299) return answer;
  std::string body = answer.body && !answer.body_failure ? text::from_utf8_lossy(*answer.body) : std::string();
  size_t i = 0;
  for (int n = 0; n < 500 && i < body.size(); ++n) text::decode_at(body, i);
  body.resize(i);
  auto kept = text::trim_unicode(body);
  return std::unexpected(Error(error::Message{
      masker.apply(fmt::format("{} failed ({}): {}", what, status_text(answer.status), kept))}));
}

Result<json::Value> send_json(pl::http::Client& client, const pl::http::Request& request, std::string_view what,
                              const runner::Redactor& masker, const runner::CancelToken* stop) {
  auto sent = client.send(request, stop);
  if (!sent) return std::unexpected(http_err(what, request, sent.error(), masker));
  if (sent->body_failure) return std::unexpected(http_err(what, request, *sent->body_failure, masker));
  auto answer = PL_TRY(check_status(std::move(*sent), what, masker));
  auto parsed = json::parse_value(answer.body.value_or(""));
  if (!parsed)
    return std::unexpected(
        http_err(what, request, pl::http::Failure{pl::http::Failure::Kind::other, "the answer is not JSON"}, masker));
  return std::move(*parsed);
}

std::chrono::seconds poll_delay(const model::DestinationConfig& config, uint64_t default_seconds) {
  uint64_t secs = default_seconds;
  if (auto v = opt(config, "poll_seconds"))
    if (auto n = text::read_u64(*v)) secs = *n;
  return std::chrono::duration_cast<std::chrono::seconds>(dates::saturating_seconds(secs));
}

Status pause(const jobs::JobCtx& job, std::chrono::nanoseconds delay) {
  // Slices keep a stop from waiting out a long poll.
  constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(100);
  while (true) {
    if (job.token().is_cancelled()) return std::unexpected(Error(error::Message{"stopped"}));
    if (delay <= std::chrono::nanoseconds::zero()) return {};
    const auto now = std::min(delay, kSlice);
    clock::sleep_for(now);
    delay -= now;
  }
}

json::Value object_in_order(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Object o;
  for (const auto& [key, value] : members) o.push_back_unchecked(key, value);
  return json::Value(std::move(o));
}

}  // namespace pl::publish::common
