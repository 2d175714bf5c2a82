/*
 * Checks how instants turn into RFC 3339 and RFC 2822 text, how text is parsed back, and how
 * offsets and long durations behave at their limits. A parsed value keeps its UTC second and its
 * written offset apart, so it can be compared by time and still be printed as it was written.
 * Where the current time is read, a fake clock supplies it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "pl/base/clock.hpp"
#include "pl/base/dates.hpp"

namespace {

using namespace pl::dates;
using namespace std::chrono;

Instant at(int64_t unix, int64_t nanos = 0) { return Instant{} + seconds(unix) + nanoseconds(nanos); }

TEST(Dates, Rfc3339Writing) {
  EXPECT_EQ(rfc3339(at(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339(at(1714557600)), "2024-05-01T10:00:00Z");
  EXPECT_EQ(rfc3339(at(1714557600, 120'000'000)), "2024-05-01T10:00:00.12Z");
  EXPECT_EQ(rfc3339(at(1714557600, 1)), "2024-05-01T10:00:00.000000001Z");
  EXPECT_EQ(rfc3339(at(-1)), "1969-12-31T23:59:59Z");

  pl::clock::FakeClock fake(at(1700000000));
  pl::clock::ScopedClock scope(fake);
  EXPECT_EQ(now_rfc3339(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(now_unix(), 1700000000u);
}

TEST(Dates, Rfc3339Parsing) {
  auto p = parse_rfc3339("2024-05-01T12:00:00+02:00");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->unix_seconds, 1714557600);
  EXPECT_EQ(p->offset.total_seconds, 7200);
  // 12:00 at +02:00 is 10:00 UTC, so the seconds equal those of the plain 10:00:00Z text, while
  // the offset of 7200 brings the 12:00 back in the output.
  EXPECT_EQ(rfc2822(*p), "Wed, 01 May 2024 12:00:00 +0200");
  EXPECT_EQ(rfc2822(*parse_rfc3339("2024-05-01T10:00:00Z")), "Wed, 01 May 2024 10:00:00 +0000");
  EXPECT_EQ(rfc2822(*parse_rfc3339("2024-01-01T00:30:00-05:30")), "Mon, 01 Jan 2024 00:30:00 -0530");

  auto f = parse_rfc3339("2024-05-01t10:00:00.5z");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->nanos, 500'000'000u);
  // f is half a second later, although p shows the later wall clock, 12:00 against 10:00.
  EXPECT_LT(*p, *f);
  EXPECT_EQ(rfc3339(f->instant()), "2024-05-01T10:00:00.5Z");

  for (const char* bad : {"", "today", "2024-05-01", "2024-05-01T10:00:00", "2024-02-30T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:00:00.Z",
                          "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00Zx", "2024-5-01T10:00:00Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00Z"));
  // Years far from now parse without overflow and clamp as instants.
  auto far = parse_rfc3339("9999-12-31T23:59:59Z");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->instant(), Instant::max());
  // The date comes from the parsed seconds, not from the clamped instant: one hour past the last
  // second of 9999 rolls into a five-digit year.
  EXPECT_EQ(date_text(*far, UtcOffset{3600}), "10000-01-01");
}

TEST(Dates, OffsetsAndDurations) {
  // This is -19815 seconds, and the hours, minutes and seconds all keep the sign.
  UtcOffset o{-(5 * 3600 + 30 * 60 + 15)};
  EXPECT_EQ(o.hours(), -5);
  EXPECT_EQ(o.minutes(), -30);
  EXPECT_EQ(o.seconds(), -15);
  auto local = local_offset(at(1700000000));
  // 93599 seconds is 25:59:59.
  EXPECT_LE(std::abs(local.total_seconds), 93599);
  EXPECT_EQ(local_offset(Instant::max()).total_seconds, local_offset(Instant::max()).total_seconds);  // no crash

  EXPECT_EQ(saturating_minutes(15), minutes(15));
  EXPECT_EQ(saturating_seconds(2), seconds(2));
  EXPECT_EQ(saturating_minutes(std::numeric_limits<uint64_t>::max()), milliseconds::max());
  EXPECT_EQ(saturating_seconds(std::numeric_limits<uint64_t>::max()), milliseconds::max());
}

}  // namespace
