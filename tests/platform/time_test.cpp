#include <gtest/gtest.h>

#include "platform/time/time.hpp"

namespace orvo::time {
namespace {

using namespace std::chrono;

TEST(Time, FormatsUnixSecondsWithinYearsZeroToNineThousand) {
  EXPECT_EQ("1970-01-01T00:00:00Z", format_unix_seconds(0));
  EXPECT_EQ("2024-02-29T12:34:56Z", format_unix_seconds(1709210096));
  EXPECT_EQ("0000-01-01T00:00:00Z", format_unix_seconds(MIN_UNIX_SECONDS));
  EXPECT_EQ("9999-12-31T23:59:59Z", format_unix_seconds(MAX_UNIX_SECONDS));
  EXPECT_EQ("1969-12-31T23:59:59Z", format_unix_seconds(-1));
  EXPECT_FALSE(format_unix_seconds(MIN_UNIX_SECONDS - 1));
  EXPECT_FALSE(format_unix_seconds(MAX_UNIX_SECONDS + 1));
}

TEST(Time, FormatsNanosecondsWithoutTrailingZeros) {
  const auto base = Clock::time_point{seconds{1700000000}};
  EXPECT_EQ("2023-11-14T22:13:20Z", format_rfc3339(base));
  EXPECT_EQ("2023-11-14T22:13:20.5Z", format_rfc3339(base + milliseconds{500}));
  EXPECT_EQ("2023-11-14T22:13:20.000000123Z", format_rfc3339(base + nanoseconds{123}));
  EXPECT_EQ("1969-12-31T23:59:59.75Z", format_rfc3339(Clock::time_point{milliseconds{-250}}));
}

TEST(Time, ParsesOffsetsAndKeepsTheWrittenDate) {
  auto parsed = parse_rfc3339("2024-03-01T23:30:00-05:00");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(year{2024} / March / 1, parsed->local_date);
  EXPECT_EQ((Instant{1709353800, 0}), parsed->instant);  // 2024-03-02T04:30:00Z
  EXPECT_EQ(minutes{-300}, parsed->offset);

  auto fraction = parse_rfc3339("2024-03-02t04:30:00.1234567891z");
  ASSERT_TRUE(fraction);
  EXPECT_EQ((Instant{1709353800, 123456789}), fraction->instant);

  auto early = parse_rfc3339("0000-01-01T00:00:00+01:00");
  ASSERT_TRUE(early);
  EXPECT_EQ(MIN_UNIX_SECONDS - 3600, early->instant.seconds);
}

TEST(Time, RefusesTextsThatAreNotDateTimesWithOffsets) {
  for (const char* text : {"2024-03-01T10:00:00", "2024-03-01", "2024-02-30T10:00:00Z", "2024-03-01T24:00:00Z",
                           "2024-03-01T10:00:00+5:00", "2024-03-01T10:00:00.Z", "2024-03-01T10:00:00Z ",
                           "24-03-01T10:00:00Z", "2024-03-01T10:00:00+24:00", "1709353800", ""}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

TEST(Time, UnixSecondsRoundDownAndDatesAreUtc) {
  EXPECT_EQ(-1, unix_seconds(Clock::time_point{milliseconds{-1}}));
  EXPECT_EQ(1, unix_seconds(Clock::time_point{milliseconds{1999}}));
  EXPECT_EQ(year{2024} / March / 2, utc_date(Clock::time_point{seconds{1709353800}}));
}

}  // namespace
}  // namespace orvo::time
