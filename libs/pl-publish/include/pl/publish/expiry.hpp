#pragma once
// Stored credentials whose lifetime and renewal page are known, and the
// sentences that replace a program's raw failure when the service refused
// its key.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pl::publish::expiry {

struct Life {
  std::string_view account;
  std::string_view service;
  std::optional<uint32_t> days;     // only where the service gives keys a fixed life
  std::optional<std::string> page;  // full address where a new key is made
  bool until_revoked = false;       // lasts until the person revokes it
};

// The rows the kinds declare (DestinationInfo::lives), in their fixed places.
std::span<const Life> table();

// The row for the account name (a "#profile" suffix ignored), or nothing.
std::optional<Life> life(std::string_view account);
std::string expired_line(std::string_view account);
// The account whose token the program (folder ignored) uses.
std::optional<std::string_view> key_of_program(std::string_view program);
bool is_auth_refusal(std::string_view output);
std::optional<std::string> explain_failure(std::string_view program, std::string_view output);
// "Saved 3 days ago, expires in about 87 days" from Unix seconds.
std::string age_line(std::string_view account, int64_t saved, int64_t now);

}  // namespace pl::publish::expiry
