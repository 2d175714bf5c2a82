#pragma once
// AWS Signature Version 4 in its header form, for S3-compatible storage: pure
// functions of what the caller chose (method, path, query, headers, payload
// digest, region, service, time). No clock, no network, nothing kept.
//
// Choices that bind the callers: only the `authorization` header form, no
// signed addresses; the payload digest is always the real SHA-256 of the body;
// the path arrives encoded once (uri_encode with keep_slash) and is not
// encoded again; two headers of one name stay two lines.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pl/base/crypto.hpp"

namespace pl::publish::sigv4 {

using Pair = std::pair<std::string, std::string>;

// One request to sign; the caller owns every text and list.
struct SignRequest {
  std::string_view method;        // "HEAD", "GET", "PUT"
  std::string_view path;          // encoded, beginning with "/"
  std::span<const Pair> query;    // raw names and values
  std::span<const Pair> headers;  // the headers to sign, names in any case
  std::string_view payload_hash;  // lowercase hexadecimal SHA-256 of the body
  std::string_view region;        // "us-east-1", "auto"
  std::string_view service;       // "s3"
  std::string_view amz_date;      // as amz_date() writes it
};

struct SigningKeys {
  std::string_view access_key_id;
  std::string_view secret_access_key;
};

// The canonical request and its signed header list ("host;x-amz-date").
struct Canonical {
  std::string request;
  std::string signed_headers;
};

// The SHA-256 of bytes as 64 lowercase hexadecimal digits.
using crypto::sha256_hex;

// Each UTF-8 byte: letters, digits and "-._~" as they are, "/" as it is only
// with keep_slash, everything else "%XX" in upper case (a space is "%20").
std::string uri_encode(std::string_view text, bool keep_slash);

// "YYYYMMDDTHHMMSSZ" in UTC for seconds since the epoch; every unsigned input
// has its date (the year grows past four digits far in the future).
std::string amz_date(uint64_t unix_seconds);

// The pairs encoded, sorted by name then value as bytes, "n=v" joined by "&".
std::string canonical_query(std::span<const Pair> pairs);

Canonical canonical_request(const SignRequest& request);

// HMAC-SHA256 chained over the date stamp, region, service and "aws4_request",
// starting from "AWS4" and the secret.
std::array<uint8_t, 32> signing_key(std::string_view secret_access_key, std::string_view date_stamp,
                                    std::string_view region, std::string_view service);

// The whole `authorization` header value: "AWS4-HMAC-SHA256 Credential=...,
// SignedHeaders=..., Signature=...".
std::string sign(const SignRequest& request, const SigningKeys& keys);

}  // namespace pl::publish::sigv4
