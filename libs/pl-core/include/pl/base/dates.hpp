#pragma once
// Times as records and messages write them: RFC 3339 in UTC, RFC 2822 for
// feeds, the local UTC offset, Unix seconds, and saturating durations.
// Everything reads the time through pl::clock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/clock.hpp"

namespace pl::dates {

using Instant = clock::SystemTime;

// Offset east of UTC; hours(), minutes() and seconds() carry its sign.
struct UtcOffset {
  int32_t total_seconds = 0;
  int32_t hours() const { return total_seconds / 3600; }
  int32_t minutes() const { return (total_seconds / 60) % 60; }
  int32_t seconds() const { return total_seconds % 60; }
  friend bool operator==(const UtcOffset&, const UtcOffset&) = default;
};

// A parsed RFC 3339 time: the moment (Unix seconds and nanoseconds, any year
// 0000 to 9999) and the offset it was written in. Ordered by the moment.
struct Parsed {
  int64_t unix_seconds = 0;
  uint32_t nanos = 0;
  UtcOffset offset;
  // The moment as an Instant, clamped to the Instant's range (about 1678 to 2262).
  Instant instant() const;
  friend bool operator==(const Parsed& a, const Parsed& b) {
    return a.unix_seconds == b.unix_seconds && a.nanos == b.nanos;
  }
  friend auto operator<=>(const Parsed& a, const Parsed& b) {
    if (auto c = a.unix_seconds <=> b.unix_seconds; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
};

// UTC, "Z", the fraction only when not zero (nanoseconds, trailing zeros
// removed); empty when the year lies outside 0000 to 9999.
std::string rfc3339(Instant t);
std::string now_rfc3339();
// Any offset ("Z" or "+hh:mm"), with or without a fraction; none when it does not parse.
std::optional<Parsed> parse_rfc3339(std::string_view text);
// "Wed, 01 May 2024 10:00:00 +0000", written in the given offset.
std::string rfc2822(Instant t, UtcOffset offset);
std::string rfc2822(const Parsed& t);

// Seconds since the Unix epoch, rounded down; 0 before the epoch.
uint64_t now_unix();
uint64_t unix_seconds(Instant t);

// The local offset at an instant from the system's time-zone rules; UTC when
// unknown or outside plus or minus 25:59:59.
UtcOffset local_offset(Instant t);
// Year (at least four digits), month and day of the moment moved to the offset.
std::string date_text(Instant t, UtcOffset offset);
std::string date_text(const Parsed& t, UtcOffset offset);
// Hours and minutes ("09:05") of the moment moved to the offset.
std::string hh_mm(const Parsed& t, UtcOffset offset);
// The instant as a Parsed moment in UTC.
Parsed moment(Instant t);

// Minutes or seconds as milliseconds, saturating instead of overflowing.
std::chrono::milliseconds saturating_minutes(uint64_t minutes);
std::chrono::milliseconds saturating_seconds(uint64_t seconds);

}  // namespace pl::dates
