/*
 * Makes identifiers from the kernel's random bytes: random_bytes fills a buffer, uuid_v4_hex32
 * sets the UUID bits and writes it as hex, and the remaining functions cut that text and add a
 * prefix.
 */
#include "pl/base/ids.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <sys/random.h>

#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/base/dates.hpp"

namespace pl::ids {

void random_bytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may be interrupted or return fewer bytes than asked, so done tracks the filled
    // part.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only possible without kernel support; nothing sensible can go on without randomness.
      throw std::runtime_error("getrandom failed");
    }
    done += static_cast<size_t>(n);
  }
}

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: 0xAF gives "af".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string uuid_v4_hex32() {
  std::array<uint8_t, 16> b{};
  random_bytes(b);
  // 0xFF becomes 0x4F here and 0xBF below.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex(b);
}

// The version digit sits at index 12, so cuts of at most 12 digits, here and below, hold only
// random ones.
std::string job_id() { return fmt::format("{}-{}", dates::now_unix(), uuid_v4_hex32().substr(0, 8)); }
std::string approval_id() { return "ap-" + uuid_v4_hex32().substr(0, 10); }
std::string run_folder_name(std::string_view kind) { return fmt::format("{}-{}", kind, uuid_v4_hex32().substr(0, 12)); }
std::string own_command_scope(std::string_view product) {
  return fmt::format("{}.{}", product, uuid_v4_hex32().substr(0, 12));
}

}  // namespace pl::ids
