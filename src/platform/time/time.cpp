/*
 * Converts between system_clock points, Instant values and RFC 3339 text. Formatting splits a
 * point into whole seconds and nanoseconds, refuses years outside 0 to 9999 and writes the fields
 * through format_fields. Parsing reads fields at fixed offsets, checks separators and calendar
 * ranges, takes an optional fraction and a required offset, and subtracts the offset from the
 * local time.
 */
#include "platform/time/time.hpp"

#include <array>
#include <cstdio>

namespace orvo::time {
namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  // A text too short for the field fails as well as any non-digit, so a sign or space never passes
  // as part of a number.
  if (text.size() < pos + count) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool expect(std::string_view text, std::size_t pos, std::string_view allowed) {
  return pos < text.size() && allowed.find(text[pos]) != std::string_view::npos;
}

// The callers' range checks keep the year within 0 to 9999, so %04d writes four digits and the 19
// characters fit the buffer.
std::string format_fields(const year_month_day& date, const hh_mm_ss<seconds>& clock) {
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf.data();
}

}  // namespace

std::optional<std::string> format_unix_seconds(std::int64_t value) {
  if (value < MIN_UNIX_SECONDS || value > MAX_UNIX_SECONDS) return std::nullopt;
  sys_seconds point{seconds{value}};
  // floor rounds toward the past, so a value of -1 lands on the day before the epoch with a clock
  // of 23:59:59.
  sys_days day = floor<days>(point);
  return format_fields(year_month_day{day}, hh_mm_ss<seconds>{point - day}) + "Z";
}

Instant instant_of(Clock::time_point point) {
  // floor rather than truncation keeps nanos non-negative: half a second before the epoch becomes
  // seconds -1 and nanos 500,000,000.
  auto whole = floor<seconds>(point);
  auto nanos = duration_cast<nanoseconds>(point - whole).count();
  return {whole.time_since_epoch().count(), static_cast<std::uint32_t>(nanos)};
}

Instant add_seconds(Instant instant, std::int64_t seconds) {
  instant.seconds += seconds;
  return instant;
}

std::optional<std::string> format_rfc3339(Clock::time_point point) {
  Instant instant = instant_of(point);
  if (instant.seconds < MIN_UNIX_SECONDS || instant.seconds > MAX_UNIX_SECONDS) return std::nullopt;
  sys_seconds whole{seconds{instant.seconds}};
  sys_days day = floor<days>(whole);
  std::string text = format_fields(year_month_day{day}, hh_mm_ss<seconds>{whole - day});
  auto nanos = instant.nanos;
  if (nanos != 0) {
    std::array<char, 16> buf{};
    std::snprintf(buf.data(), buf.size(), ".%09lld", static_cast<long long>(nanos));
    std::string fraction = buf.data();
    while (fraction.back() == '0') fraction.pop_back();
    text += fraction;
  }
  return text + "Z";
}

std::optional<DateTime> parse_rfc3339(std::string_view text) {
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!expect(text, 4, "-") || !expect(text, 7, "-") || !expect(text, 10, "Tt ") || !expect(text, 13, ":") ||
      !expect(text, 16, ":"))
    return std::nullopt;
  year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                      std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() refuses days the month lacks, such as a 30th of February; a second of 60 is let through
  // as a leap second.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t nanos = 0;
    // Digits past the ninth are read but dropped, truncating the fraction rather than rounding it.
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
      if (pos - start < 9) nanos = nanos * 10 + (text[pos] - '0');
    if (pos == start) return std::nullopt;
    // Short fractions are scaled up: ".5" leaves nanos at 5, and eight multiplications by ten make
    // 500,000,000.
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
    fraction = static_cast<std::uint32_t>(nanos);
  }

  minutes offset{0};
  if (expect(text, pos, "Zz")) {
    ++pos;
  } else if (expect(text, pos, "+-")) {
    auto off_hours = digits(text, pos + 1, 2);
    auto off_minutes = digits(text, pos + 4, 2);
    if (!off_hours || !off_minutes || !expect(text, pos + 3, ":") || *off_hours > 23 || *off_minutes > 59)
      return std::nullopt;
    offset = hours{*off_hours} + minutes{*off_minutes};
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // A second of 60 adds sixty seconds, naming the next minute's first second; subtracting the
  // offset gives UTC, so 12:00:00+05:30 becomes 06:30:00.
  local_seconds local = local_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
  DateTime result;
  result.instant = {(local.time_since_epoch() - offset).count(), fraction};
  result.local_date = date;
  result.offset = offset;
  return result;
}

std::int64_t unix_seconds(Clock::time_point point) {
  return floor<seconds>(point).time_since_epoch().count();
}

year_month_day utc_date(Clock::time_point point) { return year_month_day{floor<days>(point)}; }

}  // namespace orvo::time
