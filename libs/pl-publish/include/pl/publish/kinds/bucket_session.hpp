#pragma once
// Talking to an S3-compatible bucket: the keys, one signed connection to one
// place, the three requests a publish makes (look at an object, upload a file,
// list at most one key), and the bucket's refusals worded as advice. Every
// sentence that leaves a session has the key values masked.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/kinds/bucket.hpp"
#include "pl/publish/sigv4.hpp"
#include "pl/runner/redact.hpp"

namespace pl::publish::bucket {

// The keys of one bucket, trimmed; a blank session token is none.
struct Account {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;

  // Empty keys are taken as they are: whether keys exist is the caller's concern.
  static Account create(std::string_view access_key_id, std::string_view secret_access_key);
  static Account with_token(Account account, std::optional<std::string_view> token);
};

// One request to sign.
struct Call {
  std::string payload_sha256 = sigv4::sha256_hex("");
  std::vector<sigv4::Pair> headers{};  // signed and sent
  http::Method method = http::Method::get;
  std::string key{};                 // raw; empty for the bucket itself
  std::vector<sigv4::Pair> query{};  // raw
};

// What a HEAD learnt of one object.
struct Object {
  bool present = false;
  std::optional<uint64_t> length{};
  std::optional<std::string> digest{};  // lowercase

  friend bool operator==(const Object&, const Object&) = default;
};

// One refusal of the bucket service.
struct Refusal {
  std::optional<std::string> code{};     // at most 300 characters
  std::optional<std::string> message{};  // at most 300 characters
  uint16_t status = 0;

  // One sentence of advice; it may begin with a lower-case letter.
  std::string explain(const Place& place) const;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
// The status with the answer's "Code" and "Message".
Refusal refusal(uint16_t status, std::string_view body);

// A "content-length" value: visible ASCII, an optional "+", digits, within 64 bits.
std::optional<uint64_t> content_length(std::string_view value);

class Session {
 public:
  // Decimal: at most this many bytes of a file are sent from memory.
  static constexpr uint64_t kMemoryLimit = 32'000'000;
  // The piece a larger file is read in.
  static constexpr size_t kPiece = 4096;

  // Fails with the web client's "HTTP client: {}".
  static Result<Session> open(Place place, Account account, std::chrono::milliseconds timeout);

  const Place& place() const { return place_; }
  const runner::Redactor& redactor() const { return redactor_; }

  // The call signed at this moment (pl::clock), not yet sent.
  http::Request request(const Call& call) const;
  // The canonical request the call is signed over at that timestamp.
  std::string canonical_request(const Call& call, std::string_view amz_date) const;
  // Present or absent; 401, 403 and 404 count as absent.
  Result<Object> head(std::string_view key);
  Status put_file(std::string_view key, const std::filesystem::path& file, uint64_t size, std::string_view sha256,
                  bool feed);
  // Succeeds when the keys may list the bucket; else the bucket's refusal or
  // why no answer came.
  std::expected<void, std::variant<Refusal, Error>> list_one();

  // Tests: told the size of every piece a streamed upload reads.
  void on_piece(std::function<void(size_t)> hook) { on_piece_ = std::move(hook); }

 private:
  Session(Place place, Account account, std::chrono::milliseconds timeout, http::Client client);
  // The encoded path and the headers to sign, in signing order.
  std::pair<std::string, std::vector<sigv4::Pair>> signed_parts(const Call& call, std::string_view amz_date) const;
  std::expected<http::Answer, http::Failure> send(const http::Request& request);
  Error masked(std::string text) const;

  Place place_;
  Account account_;
  runner::Redactor redactor_;
  std::chrono::milliseconds timeout_;
  http::Client client_;
  std::function<void(size_t)> on_piece_;
};

}  // namespace pl::publish::bucket
