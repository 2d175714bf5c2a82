#pragma once
// Random identifiers: version-4 UUIDs from the kernel's random source, and the
// id forms built from them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pl::ids {

// Fills the buffer from getrandom (blocks only until the pool is ready).
void random_bytes(std::span<uint8_t> out);
// A random version-4 UUID as 32 lowercase hexadecimal digits, no dashes.
std::string uuid_v4_hex32();

// "{unix seconds}-{8 hex digits}".
std::string job_id();
// "ap-{10 hex digits}".
std::string approval_id();
// "{kind}-{12 hex digits}", the name of a run folder.
std::string run_folder_name(std::string_view kind);
// "{product}.{12 hex digits}", the scope of an own command.
std::string own_command_scope(std::string_view product);

// Lowercase hexadecimal of bytes.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace pl::ids
