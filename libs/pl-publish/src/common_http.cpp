// The web side of the destinations' common helpers: one client shape, and
// failures worded without the request's address or any secret.
#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"
#include "pl/publish/common.hpp"

namespace pl::publish::common {

namespace {

void remove_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace

Result<pl::http::Client> http() {
  pl::http::Options o;
  o.user_agent = "Portlark/0.1.0";
  o.total = kHttpTotal;
  auto c = pl::http::Client::create(std::move(o));
  if (!c) return std::unexpected(Error(error::Message{fmt::format("HTTP client: {}", c.error())}));
  return std::move(*c);
}

Error http_err(std::string_view what, const pl::http::Request& request, const pl::http::Failure& failure,
               const runner::Redactor& masker) {
  std::string text = failure.text;
  // The written form first: it may hold the given one.
  if (auto written = pl::http::normalize_url(request.url)) remove_all(text, *written);
  remove_all(text, request.url);
  return Error(error::Message{masker.apply(fmt::format("{}: {}", what, text))});
}

std::string status_text(uint16_t status) {
  auto phrase = reason_phrase(status);
  return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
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

std::chrono::seconds poll_delay(const model::DestinationConfig& config, uint64_t default_seconds) {
  uint64_t secs = default_seconds;
  if (auto v = opt(config, "poll_seconds"))
    if (auto n = text::read_u64(*v)) secs = *n;
  return std::chrono::duration_cast<std::chrono::seconds>(dates::saturating_seconds(secs));
}

}  // namespace pl::publish::common
