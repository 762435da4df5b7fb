/*
 * Tests the helpers that build dashboard items and their fields by calling each one directly and
 * comparing with literal expected values. The expected strings fix exact formats: sorted keys, how
 * numbers and nested JSON are spelled inside keys, and RFC 3339 text in UTC. Date checks run
 * against a fixed instant so they give the same result on any run, and only the last one uses the
 * real clock. Feedback cases show the text rules in a set order: blank input gives nothing, markup
 * is rendered only in some cases, and the result is then cut by character count.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "assembly/item_fields.hpp"
#include "assembly/json_text.hpp"
#include "platform/json/writer.hpp"
#include "platform/time/time.hpp"

namespace orvo {
namespace {

using testing::json_of;

TEST(Item, BuildsTheEightKeysWithTheValuesAsGiven) {
  // Arguments go in as id, kind, title, course id, course name, timestamp and destination.
  // entity_key is "message:7:[1]" because the destination is empty: kind, course id and id joined
  // by colons, with the id as compact JSON.
  Json built = item(json_of("[1]"), "message", nullptr, 7, json_of("{\"a\":1}"), "2024-01-01T00:00:00Z", "");
  EXPECT_EQ(R"({"course_id":7,"course_name":{"a":1},"destination":"","entity_key":"message:7:[1]","id":[1],)"
            R"("kind":"message","timestamp":"2024-01-01T00:00:00Z","title":null})",
            json::to_text(built));
}

// A non-empty destination gives "lms:" plus the path unless the kind is grade. Grades always use
// the kind:course:id form, so two grades behind the same report link still get different keys.
TEST(EntityKey, UsesTheLinkExceptForGrades) {
  struct Case {
    const char* kind;
    Json id;
    Json course_id;
    const char* destination;
    const char* key;
  };
  // The last two cases show how parts are spelled: the string course "x y" goes in without quotes,
  // the float 4.0 keeps its ".0", and an object id is written as compact JSON with its escaped
  // quote kept.
  const Case cases[] = {
      {"assignment", 5, 2, "/mod/assign/view.php?id=57", "lms:/mod/assign/view.php?id=57"},
      {"message", 42, nullptr, "", "message:null:42"},
      {"grade", 9, 12, "/grade/report/user/index.php?id=12", "grade:12:9"},
      {"resource", "7", "x y", "", "resource:x y:7"},
      {"notification", json_of("{\"b\":\"q\\\"\"}"), 4.0, "", "notification:4.0:{\"b\":\"q\\\"\"}"},
  };
  // Streaming the expected key names the failing case, because the loop alone would not.
  for (const Case& c : cases) EXPECT_EQ(c.key, entity_key(c.kind, c.id, c.course_id, c.destination)) << c.key;
}

// Only strings lose their JSON quoting. Every other value is written as JSON, so 7 and 7.0 give
// different identifiers and therefore different entity keys.
TEST(ValueIdentifier, StringsGiveTheirTextOtherValuesTheirJson) {
  EXPECT_EQ("7", value_identifier("7"));
  EXPECT_EQ("7", value_identifier(7));
  EXPECT_EQ("7.0", value_identifier(7.0));
  EXPECT_EQ("-3", value_identifier(-3));
  EXPECT_EQ("null", value_identifier(nullptr));
  EXPECT_EQ("true", value_identifier(true));
  EXPECT_EQ("[\"a\",1]", value_identifier(json_of("[\"a\",1]")));
}

// The accepted range is exactly year 0000 through the last second of year 9999. One second outside
// it at either end, as in the first two unchanged values, leaves the input as it was.
TEST(TimestampValue, ConvertsOnlyIntegerSecondsWithinRange) {
  EXPECT_EQ(Json("1970-01-01T00:00:00Z"), timestamp_value(0));
  EXPECT_EQ(Json("2023-11-14T22:13:20Z"), timestamp_value(1700000000));
  EXPECT_EQ(Json("0000-01-01T00:00:00Z"), timestamp_value(-62167219200));
  EXPECT_EQ(Json("9999-12-31T23:59:59Z"), timestamp_value(253402300799));
  // The unchanged list includes things that look like seconds but are not integers in range:
  // exponent and float notation, an unsigned value above the signed 64-bit range, digits in a
  // string, and booleans.
  const Json unchanged[] = {253402300800,     -62167219201, json_of("1.7e9"),       json_of("18446744073709551615"),
                            "1700000000",     true,         nullptr,                json_of("[1]"),
                            json_of("{}"),    1700000000.0};
  for (const Json& value : unchanged) {
    Json result = timestamp_value(value);
    EXPECT_EQ(value, result) << value.dump();
    // Json equality treats 1700000000.0 as equal to the integer 1700000000, so the type check is
    // what shows that a float was passed back as is and not converted.
    EXPECT_EQ(value.type(), result.type()) << value.dump();
  }
}

TEST(TimestampIsToday, ComparesTheWrittenDateWithTodayInUtc) {
  // 2024-03-02T01:00:00Z
  const auto now = std::chrono::system_clock::time_point{std::chrono::seconds{1709341200}};
  EXPECT_TRUE(timestamp_is_today_at("2024-03-02T00:00:00Z", now));
  // The date written in the text is compared, not the instant. With a +14:00 offset, the last
  // second of that day is still accepted.
  EXPECT_TRUE(timestamp_is_today_at("2024-03-02T23:59:59+14:00", now));
  // 23:30 on 1 March at -05:00 is already 2 March in UTC, but counts as 1 March.
  EXPECT_FALSE(timestamp_is_today_at("2024-03-01T23:30:00-05:00", now));
  // Text with no offset or Z is rejected, even though its date matches.
  EXPECT_FALSE(timestamp_is_today_at("2024-03-02T10:00:00", now));
  EXPECT_FALSE(timestamp_is_today_at("today", now));
  EXPECT_FALSE(timestamp_is_today_at(std::nullopt, now));
  // Checks the clock-based form against the module's own current-time text.
  EXPECT_TRUE(timestamp_is_today(rfc3339_now()));
}

TEST(Clock, NowTextParsesAndUnixNowIsCurrent) {
  const std::string now = rfc3339_now();
  ASSERT_TRUE(time::parse_rfc3339(now)) << now;
  EXPECT_EQ('Z', now.back());
  const auto seconds = static_cast<std::int64_t>(std::time(nullptr));
  // The two-second tolerance allows a clock tick between the two calls.
  EXPECT_LE(std::abs(unix_now() - seconds), 2);
}

TEST(WithSection, SetsOrReplacesTheSection) {
  // The inner call sets "grades" and the outer one replaces it, so only one section key is left.
  Json tagged = with_section(with_section(item(1, "message", "t", nullptr, "c", nullptr, ""), "grades"), "messages");
  EXPECT_EQ(Json("messages"), tagged["section"]);
}

TEST(WithSectionDeathTest, EndsTheProcessForANonObject) {
  // A non-object ends the process with exit code 101. The message must contain the quoted text.
  EXPECT_EXIT(with_section(Json::array(), "grades"), ::testing::ExitedWithCode(101), "dashboard item object");
}

TEST(PlainFeedback, TrimsRendersAndCuts) {
  struct Case {
    std::string input;
    std::optional<std::string> output;
  };
  // Markup is rendered only when both '<' and '>' occur. Otherwise the text is trimmed and kept
  // literally, with references such as &amp; left as they are. Trimming also removes U+00A0, so a
  // paragraph of only &nbsp; counts as empty and gives nullopt.
  const Case cases[] = {
      {"   \t\u00A0 ", std::nullopt},
      {"  a < b  ", "a < b"},                      // one sign only: not rendered
      {"Fish &amp; chips", "Fish &amp; chips"},    // references stay when not rendered
      {"<p>Two words</p>", "Two words"},
      {"<p> </p>", std::nullopt},
      {"<p>&nbsp;</p>", std::nullopt},
      {" b > a < ", "b > a <"},                    // both signs: rendered, and still text
      {"<p>Well&nbsp;done</p>", "Well\u00A0done"},
      {std::string(2500, 'x'), std::string(2000, 'x')},
  };
  // The message shows only 30 characters, so the 2500-character case does not flood the output.
  for (const Case& c : cases) EXPECT_EQ(c.output, plain_feedback(c.input)) << c.input.substr(0, 30);
}

TEST(PlainFeedback, CutsAfterTwoThousandCharactersNotBytes) {
  std::string emoji;
  // Each emoji is four bytes in UTF-8, so 2000 kept characters make 8000 bytes.
  for (int i = 0; i < 2100; ++i) emoji += "\U0001F600";
  auto cut = plain_feedback(emoji);
  ASSERT_TRUE(cut);
  EXPECT_EQ(8000u, cut->size());

  // Rendered text is cut after rendering, line ends included.
  auto rendered = plain_feedback("<p>" + std::string(2500, 'y') + "</p>");
  ASSERT_TRUE(rendered);
  EXPECT_EQ(2000u, rendered->size());
  // Rendering wraps lines at 80 characters, and each "\n" counts toward the 2000.
  EXPECT_TRUE(rendered->starts_with(std::string(80, 'y') + "\n" + std::string(80, 'y') + "\n"));
}

}  // namespace
}  // namespace orvo
