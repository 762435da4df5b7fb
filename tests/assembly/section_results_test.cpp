/*
 * Checks how per-section failure lines are written, merged, routed to sections and turned into
 * error codes. It also checks how the builders fold support flags, meta, refresh times and those
 * lines into per-section JSON results. section_failure writes one line per failed call, and
 * aggregate_failures merges the lines per label. The builders then look up a section's line
 * through failure_for_section and classify it with section_error_code to fill each entry's error
 * and error_code fields.
 */
#include <gtest/gtest.h>

#include "assembly/json_text.hpp"
#include "assembly/section_results.hpp"
#include "platform/json/writer.hpp"

namespace orvo {
namespace {

using testing::json_of;
using Lines = std::vector<std::string>;

// The third case checks only the prefix, because the masked remainder is not pinned down; the
// token text from the network message must be gone from the result.
TEST(SectionFailure, JoinsLabelAndMaskedMessage) {
  EXPECT_EQ("Grades: request timed out", section_failure(LABEL_GRADES, CoreError::timeout()));
  EXPECT_EQ("Messages: invalid Moodle response: bad reply", section_failure(LABEL_MESSAGES,
                                                                            CoreError::invalid_response("bad reply")));
  const std::string masked = section_failure(LABEL_ASSIGNMENTS, CoreError::network_failed("wstoken=abc123 refused"));
  EXPECT_TRUE(masked.starts_with("Assignments: network request failed: ")) << masked;
  EXPECT_EQ(std::string::npos, masked.find("abc123")) << masked;
}

// The two Grades lines collapse into one entry that keeps the first message and counts both. The
// entries come out in byte order of label, so "Assignments" precedes "Grades".
TEST(AggregateFailures, MergesPerLabelInByteOrder) {
  EXPECT_EQ((Lines{"Assignments: LMS service unavailable", "Grades: request timed out (2 occurrences)"}),
            aggregate_failures({"Grades: request timed out", "Assignments: LMS service unavailable",
                                "Grades: LMS rate limit reached"}));
  // Ordering follows labels, not the shown text. A line with no colon lands in one group with
  // "LMS: also unlabelled", shown by its first line. That group sorts between "Due soon" and
  // "Schedule" as if labelled "LMS". An empty label sorts first. The three Due soon lines keep "x"
  // and count 3.
  EXPECT_EQ((Lines{": empty label", "Due soon: x (3 occurrences)", "no colon here (2 occurrences)", "Schedule: y"}),
            aggregate_failures({"Schedule: y", "no colon here", "Due soon: x", ": empty label", "Due soon: z",
                                "LMS: also unlabelled", "Due soon: w"}));
  // An empty input gives an empty result rather than an error.
  EXPECT_EQ(Lines{}, aggregate_failures({}));
}

// After sorting, the lines run Course content, Due soon, Schedule, Submission status, and each
// section takes the first line whose prefix it accepts. Schedule gets the Due soon line because it
// accepts that prefix and the line comes before "Schedule: b". Announcements and resources share
// Course content, and assignments reads Submission status.
TEST(FailureForSection, MatchesPrefixesInLineOrder) {
  const Lines lines = aggregate_failures({"Schedule: b", "Due soon: a", "Submission status: c", "Course content: d"});
  EXPECT_EQ("Due soon: a", failure_for_section(lines, "schedule"));
  EXPECT_EQ("Due soon: a", failure_for_section(lines, "due_soon"));
  EXPECT_EQ("Submission status: c", failure_for_section(lines, "assignments"));
  EXPECT_EQ("Course content: d", failure_for_section(lines, "announcements"));
  EXPECT_EQ("Course content: d", failure_for_section(lines, "resources"));
  EXPECT_EQ(std::nullopt, failure_for_section(lines, "grades"));
  // submission_status does not accept the Course content prefix, so it gets no line.
  EXPECT_EQ(std::nullopt, failure_for_section({"Course content: d"}, "submission_status"));
  // A bare label without the ": " that follows it does not count as a match.
  EXPECT_EQ(std::nullopt, failure_for_section({"Due soon"}, "due_soon"));
}

// The checks run in a fixed order, and the first substring found wins. A network failure whose
// text contains "timed out" classifies as timeout, and an invalid response mentioning "rate limit"
// as rate_limited. Matching is case-sensitive, so "Rate Limit" falls through to the default
// invalid_response.
TEST(SectionErrorCode, TheFirstMatchingSubstringDecides) {
  struct Case {
    const char* line;
    const char* code;
  };
  const Case cases[] = {
      {"Grades: LMS rate limit reached", "rate_limited"},
      {"Grades: request timed out", "timeout"},
      {"Grades: LMS service unavailable", "service_unavailable"},
      {"Grades: authentication failed: expired", "authentication_failed"},
      {"Grades: network request failed: refused", "network_failed"},
      {"Grades: network request failed: operation timed out", "timeout"},
      {"Grades: invalid Moodle response: rate limit exceeded", "rate_limited"},
      {"Grades: invalid Moodle response: bad", "invalid_response"},
      {"Grades: Rate Limit", "invalid_response"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, section_error_code(c.line)) << c.line;
}

// This table has nine keys, including submission_status, which is not a dashboard section name.
const Json ALL_SUPPORTED = json_of(R"j({"announcements":true,"assignments":true,"due_soon":true,"grades":true,
  "messages":true,"notifications":true,"resources":true,"schedule":true,"submission_status":true})j");

// From the expected output, a section is unsupported unless its flag is the boolean true; it is
// failed when there is an error and no refresh time. It is partial when there is an error with a
// refresh time, or when truncated is the boolean true. A section is success when none of these
// apply.
TEST(BuildSectionResults, DerivesStatusFromSupportMetaFailureAndRefreshTime) {
  const Lines failures =
      aggregate_failures({"Due soon: request timed out", "Schedule: request timed out", "Grades: LMS rate limit reached",
                          "Course content: LMS service unavailable"});
  Json supported = ALL_SUPPORTED;
  supported["announcements"] = false;
  // The string "true" is not the boolean true, so messages comes out unsupported.
  supported["messages"] = "true";
  // Only due_soon and notifications have refresh times; every other section gets a null
  // refreshed_at.
  const SectionTimestamps stamps = {{"due_soon", "2024-03-02T01:00:00Z"}, {"notifications", "2024-03-02T01:00:01Z"}};
  const SectionMeta meta = {{"notifications", json_of(R"j({"truncated":true,"available_count":30})j")},
                            {"grades", json_of(R"j({"truncated":"yes","available_count":4})j")}};
  const std::set<std::string> requested = {"due_soon", "schedule", "grades", "announcements",
                                           "messages", "notifications", "resources"};
  // Unrequested sections such as assignments are absent from the result. Announcements stays
  // unsupported while still carrying its Course content error.
  Json results = build_section_results(requested, stamps, supported, failures, meta);
  EXPECT_EQ(R"j({"announcements":{"available_count":null,"error":"Course content: LMS service unavailable",)j"
            R"j("error_code":"service_unavailable","refreshed_at":null,"retry_after_seconds":null,)j"
            R"j("status":"unsupported","truncated":false},)j"
            R"j("due_soon":{"available_count":null,"error":"Due soon: request timed out","error_code":"timeout",)j"
            R"j("refreshed_at":"2024-03-02T01:00:00Z","retry_after_seconds":null,"status":"partial","truncated":false},)j"
            R"j("grades":{"available_count":4,"error":"Grades: LMS rate limit reached","error_code":"rate_limited",)j"
            R"j("refreshed_at":null,"retry_after_seconds":null,"status":"failed","truncated":false},)j"
            R"j("messages":{"available_count":null,"error":null,"error_code":null,"refreshed_at":null,)j"
            R"j("retry_after_seconds":null,"status":"unsupported","truncated":false},)j"
            R"j("notifications":{"available_count":30,"error":null,"error_code":null,)j"
            R"j("refreshed_at":"2024-03-02T01:00:01Z","retry_after_seconds":null,"status":"partial","truncated":true},)j"
            R"j("resources":{"available_count":null,"error":"Course content: LMS service unavailable",)j"
            R"j("error_code":"service_unavailable","refreshed_at":null,"retry_after_seconds":null,)j"
            R"j("status":"failed","truncated":false},)j"
            R"j("schedule":{"available_count":null,"error":"Due soon: request timed out","error_code":"timeout",)j"
            R"j("refreshed_at":null,"retry_after_seconds":null,"status":"failed","truncated":false}})j",
            json::to_text(results));
  // With no requested sections the result is an empty object whatever the other inputs hold.
  EXPECT_EQ("{}", json::to_text(build_section_results({}, stamps, supported, failures, meta)));
  // With no failure and no meta, a supported section is success even without a refresh time.
  Json success = build_section_results({"schedule"}, {}, ALL_SUPPORTED, {}, {});
  EXPECT_EQ(Json("success"), success["schedule"]["status"]);
}

// Course results have no refreshed_at field. Only grades comes out unsupported, and it still
// carries its error. "Grades: x" matches no known substring and so gets invalid_response.
TEST(BuildCourseSectionResults, AlwaysGivesTheFourSections) {
  Json results = build_course_section_results(true, false, true, true,
                                              aggregate_failures({"Grades: x", "Announcements: request timed out"}));
  EXPECT_EQ(R"j({"announcements":{"available_count":null,"error":"Announcements: request timed out",)j"
            R"j("error_code":"timeout","retry_after_seconds":null,"status":"failed","truncated":false},)j"
            R"j("assignments":{"available_count":null,"error":null,"error_code":null,"retry_after_seconds":null,)j"
            R"j("status":"success","truncated":false},)j"
            R"j("grades":{"available_count":null,"error":"Grades: x","error_code":"invalid_response",)j"
            R"j("retry_after_seconds":null,"status":"unsupported","truncated":false},)j"
            R"j("resources":{"available_count":null,"error":null,"error_code":null,"retry_after_seconds":null,)j"
            R"j("status":"success","truncated":false}})j",
            json::to_text(results));
}

}  // namespace
}  // namespace orvo
