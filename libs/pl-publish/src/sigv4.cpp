#include "pl/publish/sigv4.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"

namespace pl::publish::sigv4 {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The value's words joined by single spaces.
std::string folded(std::string_view value) {
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_space(value[i])) ++i;
    size_t start = i;
    while (i < value.size() && !is_space(value[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(value.substr(start, i - start));
    }
  }
  return out;
}

std::string_view date_stamp(std::string_view amz_date) { return amz_date.substr(0, std::min<size_t>(amz_date.size(), 8)); }

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || (c == '/' && keep_slash);
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string amz_date(uint64_t unix_seconds) {
  // The civil date of a day number (days from civil, inverted), in unsigned
  // arithmetic so every input has an answer.
  const uint64_t days = unix_seconds / 86400;
  const uint64_t second_of_day = unix_seconds % 86400;
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", year, month, day, second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60);
}

std::string canonical_query(std::span<const Pair> pairs) {
  std::vector<Pair> encoded;
  encoded.reserve(pairs.size());
  for (const auto& [name, value] : pairs) encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  std::ranges::sort(encoded);
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

Canonical canonical_request(const SignRequest& request) {
  std::vector<Pair> headers;
  headers.reserve(request.headers.size());
  for (const auto& [name, value] : request.headers) headers.emplace_back(text::to_ascii_lower(name), folded(value));
  std::ranges::sort(headers);
  std::string block;
  std::string signed_headers;
  for (const auto& [name, value] : headers) {
    block += fmt::format("{}:{}\n", name, value);
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
  }
  std::string canonical = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, request.path,
                                      canonical_query(request.query), block, signed_headers, request.payload_hash);
  return Canonical{std::move(canonical), std::move(signed_headers)};
}

std::array<uint8_t, 32> signing_key(std::string_view secret_access_key, std::string_view date_stamp,
                                    std::string_view region, std::string_view service) {
  // "AWS4" and the secret, built where it is zeroed afterwards.
  crypto::SecretBytes first(4 + secret_access_key.size());
  std::copy_n("AWS4", 4, first.data());
  std::copy(secret_access_key.begin(), secret_access_key.end(), first.data() + 4);
  auto key = crypto::hmac_sha256(first.bytes(), crypto::as_bytes(date_stamp));
  key = crypto::hmac_sha256(key, crypto::as_bytes(region));
  key = crypto::hmac_sha256(key, crypto::as_bytes(service));
  return crypto::hmac_sha256(key, crypto::as_bytes("aws4_request"));
}

std::string sign(const SignRequest& request, const SigningKeys& keys) {
  const Canonical canonical = canonical_request(request);
  const std::string_view date = date_stamp(request.amz_date);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, request.region, request.service);
  const std::string to_sign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, request.amz_date, scope, sha256_hex(canonical.request));
  auto key = signing_key(keys.secret_access_key, date, request.region, request.service);
  const auto signature = crypto::hmac_sha256(key, crypto::as_bytes(to_sign));
  crypto::memzero(key);
  return fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm, keys.access_key_id, scope,
                     canonical.signed_headers, ids::hex(signature));
}

}  // namespace pl::publish::sigv4
