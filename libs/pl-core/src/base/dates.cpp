/*
 * Converts between instants, calendar fields and the RFC 3339 and RFC 2822 text forms without
 * using the C library's calendar, except to find the local offset. Parsed is the hub: UTC seconds,
 * nanoseconds that count forward from them, and an offset kept beside them. Formatting goes from
 * an Instant through moment to Parsed, then through civil, which applies the offset; parsing takes
 * the offset off again before storing the seconds. Divisions of times before 1970 round down, so
 * that the remainders stay non-negative.
 */
#include "pl/base/dates.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace pl::dates {

namespace {

using namespace std::chrono;

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;
  unsigned weekday;  // 0 = Sunday
};

// Days from 1970-01-01 to the civil date and back (proleptic Gregorian,
// any 64-bit range), after Howard Hinnant's algorithms.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, which puts the leap day at the
  // year's end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 - 719468 gives day 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 * month + 2) / 5 is the number of days before a month counted from March: 0 for March, 31
  // for April, 61 for May.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // Months 10 and 11 of the March-based year are January and February, which belong to the next
  // civil year.
  y = yoe + era * 400 + (m <= 2);
}

// Division rounding down, where C++ rounds toward zero. floor_div(-1, 86400) is -1, so one second
// before 1970 becomes day -1 with 86399 seconds left, which is 23:59:59.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The moment's wall-clock fields in the given offset.
Civil civil(const Parsed& p, UtcOffset offset) {
  int64_t secs = p.unix_seconds + offset.total_seconds;
  int64_t nanos = p.nanos;
  int64_t days = floor_div(secs, 86400);
  int64_t rest = secs - days * 86400;
  Civil c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rest / 3600);
  c.minute = static_cast<unsigned>(rest / 60 % 60);
  c.second = static_cast<unsigned>(rest % 60);
  c.nanos = nanos;
  // days % 7 may be as low as -6; adding 11, which is 4 + 7, keeps the sum positive. Day 0 gives
  // 4, Thursday, and day -1 gives 3, Wednesday.
  c.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as it indexes the table.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n decimal digits; signs and spaces are refused. out is written only on success.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::string sign_hhmm(UtcOffset o) {
  int32_t t = o.total_seconds;
  char sign = t < 0 ? '-' : '+';
  // The sign is split off before dividing, so -5400 gives "-0130". Seconds of the offset are
  // dropped.
  int32_t a = t < 0 ? -t : t;
  return fmt::format("{}{:02}{:02}", sign, a / 3600, a / 60 % 60);
}

}  // namespace

Parsed moment(Instant t) {
  int64_t ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = floor_div(ns, 1'000'000'000);
  // Rounding down keeps the nanoseconds within 0 to 999'999'999: an instant 1 ns before 1970
  // becomes second -1 plus 999'999'999.
  return Parsed{secs, static_cast<uint32_t>(ns - secs * 1'000'000'000), {}};
}

Instant Parsed::instant() const {
  // One second short of the 64-bit nanosecond limit, so adding the nanoseconds cannot overflow.
  // Moments further out saturate to the ends of Instant.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (unix_seconds > kMax) return Instant::max();
  if (unix_seconds < -kMax) return Instant::min();
  return Instant{} + duration_cast<system_clock::duration>(seconds(unix_seconds) + nanoseconds(nanos));
}

std::string rfc3339(Instant t) {
  Civil c = civil(moment(t), {});
  // Four digits cannot hold other years; the caller gets an empty string.
  if (c.year < 0 || c.year > 9999) return {};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                                c.second);
  if (c.nanos != 0) {
    // Padded to nine digits, then trailing zeros go: 50'000'000 ns becomes "05". A nonzero value
    // has a nonzero digit, so the trimming ends.
    std::string frac = fmt::format("{:09}", c.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string now_rfc3339() { return rfc3339(clock::now()); }

std::optional<Parsed> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length check precedes the fixed-position indexing up to s[16].
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  // The month is checked before days_in_month uses it. Second 60, a leap second, is accepted and
  // counts as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > days_in_month(y, static_cast<unsigned>(mo)) ||
      h > 23 || mi > 59 || se > 60)
    return std::nullopt;
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // ".25" gives 200'000'000 + 50'000'000. After nine digits scale is 0, so further digits are
      // read but add nothing.
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  // A zone is required; a time without one is refused.
  if (i >= s.size()) return std::nullopt;
  int32_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  int64_t local = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                  mi * 60 + se;
  // Local time minus offset is UTC: 12:00+02:00 is stored as 10:00 with an offset of 7200.
  return Parsed{local - offset, static_cast<uint32_t>(nanos), UtcOffset{offset}};
}

std::string rfc2822(Instant t, UtcOffset offset) {
  Parsed p = moment(t);
  p.offset = offset;
  return rfc2822(p);
}

std::string rfc2822(const Parsed& t) {
  UtcOffset offset = t.offset;
  Civil c = civil(t, offset);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", kWeekdays[c.weekday], c.day, kMonths[c.month - 1],
                     c.year, c.hour, c.minute, c.second, sign_hhmm(offset));
}

uint64_t unix_seconds(Instant t) {
  auto s = duration_cast<seconds>(t.time_since_epoch()).count();
  // Moments before 1970 become 0, as the result is unsigned.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

uint64_t now_unix() { return unix_seconds(clock::now()); }

// The offset holds for the moment t, since daylight saving can change it. Whatever cannot be
// determined falls back to UTC.
UtcOffset local_offset(Instant t) {
  int64_t secs = floor_div(duration_cast<nanoseconds>(t.time_since_epoch()).count(), 1'000'000'000);
  if (secs < std::numeric_limits<time_t>::min() || secs > std::numeric_limits<time_t>::max()) return {};
  time_t tt = static_cast<time_t>(secs);
  struct tm tm {};
  if (localtime_r(&tt, &tm) == nullptr) return {};
  long off = tm.tm_gmtoff;
  if (off < -93'599 || off > 93'599) return {};
  return UtcOffset{static_cast<int32_t>(off)};
}

std::string date_text(Instant t, UtcOffset offset) { return date_text(moment(t), offset); }

// Uses the offset passed in, not the one stored in t.
std::string date_text(const Parsed& t, UtcOffset offset) {
  Civil c = civil(t, offset);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string hh_mm(const Parsed& t, UtcOffset offset) {
  Civil c = civil(t, offset);
  return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

std::chrono::milliseconds saturating_minutes(uint64_t minutes) {
  // The largest count whose product still fits in 64 signed bits; anything above gives the longest
  // duration instead of wrapping.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 60'000;
  return minutes > kMax ? milliseconds::max() : milliseconds(static_cast<int64_t>(minutes * 60'000));
}

std::chrono::milliseconds saturating_seconds(uint64_t secs) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 1000;
  return secs > kMax ? milliseconds::max() : milliseconds(static_cast<int64_t>(secs * 1000));
}

}  // namespace pl::dates
