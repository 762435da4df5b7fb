/*
 * Checks the request-parameter helpers and response builders that the service handler uses.
 * required_string and required_i64 return an expected-like result whose error text names the key.
 * optional_sections tells an absent or null key apart from a present array. hello gives a fixed
 * capability object, and result_response replaces a result that is too large with an error.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/json/writer.hpp"
#include "service/handler.hpp"

namespace orvo {
namespace {

// Text made only of whitespace still counts as non-empty, so no trimming is applied and both
// values come back byte for byte.
TEST(RequiredString, PassesAnyNonEmptyTextUnchanged) {
  Json params = Json::parse(R"({"token":"   ","username":" a "})");
  EXPECT_EQ("   ", required_string(params, "token").value());
  EXPECT_EQ(" a ", required_string(params, "username").value());
}

TEST(RequiredString, RefusesMissingEmptyAndOtherTypes) {
  // A missing key, an empty string, a number, null and an array all produce one identical error
  // text.
  for (const char* params : {R"({})", R"({"token":""})", R"({"token":5})", R"({"token":null})", R"({"token":["a"]})"}) {
    auto result = required_string(Json::parse(params), "token");
    ASSERT_FALSE(result.has_value()) << params;
    EXPECT_EQ("invalid request: token is required", result.error().to_string());
  }
}

TEST(RequiredI64, AcceptsOnlyPositiveSigned64BitIntegers) {
  EXPECT_EQ(1, required_i64(Json::parse(R"({"course_id":1})"), "course_id").value());
  EXPECT_EQ(std::numeric_limits<std::int64_t>::max(),
            required_i64(Json::parse(R"({"course_id":9223372036854775807})"), "course_id").value());
  // Zero, negatives, a number with a decimal point, a numeric string, null and 9223372036854775808
  // (one past the int64 maximum accepted above) are all refused with the same message.
  for (const char* params : {R"({})", R"({"course_id":0})", R"({"course_id":-5})", R"({"course_id":3.0})",
                             R"({"course_id":"7"})", R"({"course_id":9223372036854775808})", R"({"course_id":null})"}) {
    auto result = required_i64(Json::parse(params), "course_id");
    ASSERT_FALSE(result.has_value()) << params;
    EXPECT_EQ("invalid request: course_id must be positive", result.error().to_string());
  }
}

TEST(OptionalSections, AbsentOrNullGivesNoneAndArraysPassUnchanged) {
  // The outer value() is the successful check, and the inner optional is empty when no sections
  // filter was given.
  EXPECT_FALSE(optional_sections(Json::parse(R"({})")).value().has_value());
  EXPECT_FALSE(optional_sections(Json::parse(R"({"sections":null})")).value().has_value());
  EXPECT_EQ(Json::array(), optional_sections(Json::parse(R"({"sections":[]})")).value().value());
  EXPECT_EQ(Json::parse(R"(["x",1])"), optional_sections(Json::parse(R"({"sections":["x",1]})")).value().value());
  auto text = optional_sections(Json::parse(R"({"sections":"due_soon"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ("invalid request: sections must be an array", text.error().to_string());
}

TEST(Hello, IsTheConstantObject) {
  EXPECT_EQ(
      R"({"methods":["hello","authenticate_with_password","authenticate_with_token","discover_capabilities",)"
      R"("refresh_dashboard","load_course","resolve_destination"],"min_protocol_version":4,"protocol_version":4,)"
      R"("snapshot_schema":3,"snapshot_version":3,"wire_protocol":4})",
      json::to_text(hello()));
}

// A string result whose compact JSON is exactly `bytes` long.
Json result_of_size(std::size_t bytes) { return Json(std::string(bytes - 2, 'x')); }

TEST(ResultResponse, LimitsTheResultToMaxMessageBytes) {
  // MAX_MESSAGE_BYTES-2 x's plus the two quotes make a compact text of exactly the limit, which is
  // accepted; one byte more is refused.
  Response fits = result_response("a", result_of_size(MAX_MESSAGE_BYTES));
  EXPECT_TRUE(fits.result.has_value());
  EXPECT_FALSE(fits.error.has_value());

  Response too_large = result_response("a", result_of_size(MAX_MESSAGE_BYTES + 1));
  EXPECT_FALSE(too_large.result.has_value());
  ASSERT_TRUE(too_large.error.has_value());
  EXPECT_EQ("invalid_response", too_large.error->code);
  EXPECT_EQ("invalid Moodle response: response exceeds 2097152 byte limit", too_large.error->message);
  // The error response keeps the request's id, so the answer still pairs with its request.
  EXPECT_EQ("a", too_large.id);
}

}  // namespace
}  // namespace orvo
