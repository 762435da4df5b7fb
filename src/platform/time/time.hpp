#pragma once
// Date and time: RFC 3339 text with offsets, UNIX seconds, UTC calendar dates.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::time {

using Clock = std::chrono::system_clock;

// A point in time as UNIX seconds and nanoseconds, covering years 0 to 9999
// (a 64-bit count of nanoseconds does not).
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999
  auto operator<=>(const Instant&) const = default;
};

Instant instant_of(Clock::time_point point);
// The instant `seconds` later (or earlier, when negative).
Instant add_seconds(Instant instant, std::int64_t seconds);

// UNIX seconds of the first second of year 0 and of the last second of year 9999.
inline constexpr std::int64_t MIN_UNIX_SECONDS = -62'167'219'200;
inline constexpr std::int64_t MAX_UNIX_SECONDS = 253'402'300'799;

// "YYYY-MM-DDTHH:MM:SSZ" for UNIX seconds within years 0 to 9999; none outside.
std::optional<std::string> format_unix_seconds(std::int64_t seconds);

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" in UTC, the fraction being the nanoseconds
// without trailing zeros (left out when zero); none outside years 0 to 9999.
std::optional<std::string> format_rfc3339(Clock::time_point point);

// A parsed RFC 3339 date-time.
struct DateTime {
  Instant instant;                        // the point in time (UTC)
  std::chrono::year_month_day local_date; // the calendar date as written, in its own offset
  std::chrono::minutes offset{0};         // the written offset from UTC
};

// Parses "YYYY-MM-DD" "T" "HH:MM:SS" [ "." digits ] ( "Z" | ("+"|"-") "HH:MM" ).
// "t", "z" and a space for the "T" are accepted as RFC 3339 allows; a second of
// 60 (a leap second) names the next second. A text without an offset is refused.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// Whole seconds since 1970-01-01T00:00:00Z (rounded down).
std::int64_t unix_seconds(Clock::time_point point);

// The calendar date of a point in time, in UTC.
std::chrono::year_month_day utc_date(Clock::time_point point);

}  // namespace orvo::time
