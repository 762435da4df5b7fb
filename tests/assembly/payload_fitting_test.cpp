/*
 * Tests the fitting that keeps dashboard and course payloads within MAX_PAYLOAD_BYTES. It runs in
 * phases: every text is clamped to 2000 characters, each known list is trimmed a quarter at a time
 * to LIST_TARGET_BYTES, and if the payload is still too large, elements are dropped one at a time
 * in a fixed order of lists. Each trim or drop marks the matching section result as partial and
 * truncated. The helpers build elements, lists and padding whose compact JSON has an exact byte
 * size, so the expected outcomes can be worked out in bytes. A differential test with a fixed seed
 * compares the fitter with a reference that measures the payload again after each removal.
 */
#include <gtest/gtest.h>

#include <random>

#include "assembly/json_text.hpp"
#include "assembly/payload_parts.hpp"
#include "assembly/payload_fitting.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/text.hpp"
#include "support/remeasuring_fitter.hpp"

namespace orvo {
namespace {

using testing::json_of;
using testing::padding;
using testing::section_result;

// A string element whose compact JSON takes exactly `bytes` bytes.
Json element_of_size(std::size_t bytes) { return std::string(bytes - 2, 'e'); }

// A list of `count` elements of `bytes` bytes each.
Json list_of(std::size_t count, std::size_t bytes) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back(element_of_size(bytes));
  return list;
}

// Clamping counts characters, not bytes, so 2000 four-byte emoji stay whole. Only values are cut:
// the 5000-character key is kept and its value shortened. Nested arrays and objects are walked,
// and non-string values are left alone.
TEST(ClampPayloadStrings, CutsEveryTextAtTwoThousandCharacters) {
  std::string emoji;
  for (int i = 0; i < 2000; ++i) emoji += "\U0001F600";
  Json payload = {{"site_name", std::string(2001, 's')},
                  {"exact", std::string(2000, 'x')},
                  {"emoji", emoji},
                  {std::string(5000, 'k'), std::string(3000, 'v')},
                  {"nested", {{"list", {1, true, nullptr, {std::string(2500, 'n')}, {{"deep", std::string(2001, 'd')}}}}}}};
  clamp_payload_strings(payload);
  EXPECT_EQ(std::string(2000, 's'), payload["site_name"]);
  EXPECT_EQ(std::string(2000, 'x'), payload["exact"]);
  EXPECT_EQ(emoji, payload["emoji"]);
  EXPECT_EQ(std::string(2000, 'v'), payload[std::string(5000, 'k')]);
  EXPECT_EQ(std::string(2000, 'n'), payload["nested"]["list"][3][0]);
  EXPECT_EQ(std::string(2000, 'd'), payload["nested"]["list"][4]["deep"]);
  EXPECT_EQ(Json(true), payload["nested"]["list"][1]);
}

TEST(TrimArrayToTarget, DropsAQuarterAtATimeFromTheEnd) {
  struct Case {
    std::size_t count;
    std::size_t element_bytes;
    std::size_t kept;
  };
  const Case cases[] = {
      // Lists that never fit: 100, 75, 57, ..., 1, 0 and 10, 8, 6, ..., 0.
      {100, LIST_TARGET_BYTES + 1, 0},
      {10, LIST_TARGET_BYTES, 0},
      // 100 x 3000 bytes: 75 elements take 225,076 bytes, 57 take 171,058.
      {100, 3000, 57},
      // 10 x 30,000 bytes: 8 take 240,009, 6 take 180,007.
      {10, 30000, 6},
      // 3 elements: one at a time.
      {3, 90000, 2},
  };
  // trim_array_to_target returns whether anything was dropped and the count before trimming. The
  // quarter is rounded down but is at least one, so 100 becomes 75 and then 57, and 3 becomes 2.
  for (const Case& c : cases) {
    Json list = list_of(c.count, c.element_bytes);
    auto [dropped, initial] = trim_array_to_target(list);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(c.count, initial);
    EXPECT_EQ(c.kept, list.size()) << c.count << " x " << c.element_bytes;
    // Checking the first element shows that drops come from the end.
    if (!list.empty()) {
      EXPECT_EQ(element_of_size(c.element_bytes), list[0]);
    }
  }
}

TEST(TrimArrayToTarget, LeavesAListOfExactlyTheTargetAlone) {
  Json exact = Json::array({element_of_size(LIST_TARGET_BYTES - 2)});
  ASSERT_EQ(LIST_TARGET_BYTES, json::size(exact));
  // A list of exactly the target is not over it. The pair reports no drop and an initial count of
  // zero, not the list's size.
  EXPECT_EQ(std::make_pair(false, std::size_t{0}), trim_array_to_target(exact));
  EXPECT_EQ(1u, exact.size());

  // Two halves plus a comma and brackets come to one byte over. A quarter of 2 rounds up to one
  // element.
  Json over = list_of(2, (LIST_TARGET_BYTES - 1) / 2);
  ASSERT_EQ(LIST_TARGET_BYTES + 1, json::size(over));
  EXPECT_EQ(std::make_pair(true, std::size_t{2}), trim_array_to_target(over));
  EXPECT_EQ(1u, over.size());
}

TEST(MarkSectionTruncated, ChangesOnlyExistingSectionObjects) {
  // Each text lacks something the markers need: an object payload, an object section_results, or
  // an object entry for "grades". In every such case both markers leave the payload as it was.
  for (const char* text : {"[]", "{}", R"j({"section_results":[]})j", R"j({"section_results":{"grades":5}})j",
                           R"j({"section_results":{"messages":{}}})j"}) {
    Json payload = json_of(text);
    mark_section_truncated(payload, "grades");
    mark_section_truncated_with_available(payload, "grades", 3);
    EXPECT_EQ(json_of(text), payload) << text;
  }
  Json payload = {{"section_results", {{"grades", Json::object()}}}};
  mark_section_truncated(payload, "grades");
  EXPECT_EQ(R"j({"section_results":{"grades":{"status":"partial","truncated":true}}})j", json::to_text(payload));
}

TEST(MarkSectionTruncatedWithAvailable, KeepsTheLargerCount) {
  struct Case {
    Json existing;
    std::size_t count;
    std::uint64_t available;
  };
  // Cases are the existing count, the new count and the expected result. Only an existing
  // non-negative integer larger than the new count survives. Null, negative, float and string
  // counts are replaced by 12.
  const Case cases[] = {{30, 12, 30}, {nullptr, 12, 12}, {-5, 12, 12}, {40.0, 12, 12}, {"40", 12, 12}, {3, 12, 12}};
  for (const Case& c : cases) {
    Json payload = {{"section_results", {{"grades", section_result(c.existing)}}}};
    mark_section_truncated_with_available(payload, "grades", c.count);
    const Json& result = payload["section_results"]["grades"];
    EXPECT_EQ(Json(c.available), result["available_count"]) << c.existing.dump();
    // The count is stored as unsigned even when the existing 30 was a signed integer.
    EXPECT_TRUE(result["available_count"].is_number_unsigned());
    EXPECT_EQ(Json("partial"), result["status"]);
    EXPECT_EQ(Json(true), result["truncated"]);
  }
}

// A dashboard payload with every list and a result for every section but `missing`.
Json dashboard_payload(std::size_t per_list, std::size_t element_bytes, std::size_t padding_bytes,
                       const std::string& missing = "") {
  Json results = Json::object();
  for (const char* name : {"schedule", "due_soon", "assignments", "announcements", "notifications", "messages",
                           "grades", "resources"})
    if (name != missing) results[name] = section_result();
  Json payload = {{"version", 3}, {"site_name", "Quorin"}, {"section_results", results},
                  {"courses", padding(padding_bytes)}, {"failures", Json::array()}};
  Json sections = Json::object();
  for (const char* name : {"grade_feedback", "messages", "notifications", "new_assignments", "due_soon"})
    sections[name] = list_of(per_list, element_bytes);
  payload["sections"] = sections;
  for (const char* name : {"announcements", "resources", "schedule"}) payload[name] = list_of(per_list, element_bytes);
  return payload;
}

// Pads the payload so that its size is exactly `bytes`.
void pad_to(Json& payload, std::size_t bytes) {
  const std::size_t current = json::size(payload);
  ASSERT_LE(current, bytes);
  // Padding sizes are exact, so adding the shortfall to the current padding brings the whole
  // payload to `bytes`. ASSERT here leaves only this helper, so callers still run on failure.
  const std::size_t pad = json::size(payload["courses"]) + (bytes - current);
  payload["courses"] = padding(pad);
  ASSERT_EQ(bytes, json::size(payload));
}

TEST(FitDashboardPayload, DropsNothingAtTheLimitAndTheLastGradeItemFirstAboveIt) {
  Json at_limit = dashboard_payload(10, 1000, 2);
  pad_to(at_limit, MAX_PAYLOAD_BYTES);
  Json expected = at_limit;
  // At exactly the limit nothing moves. The 10,000-byte lists are all under the list target, so
  // trimming does not touch them either.
  fit_dashboard_payload(at_limit);
  EXPECT_EQ(expected, at_limit);

  Json above = dashboard_payload(10, 1000, 2);
  pad_to(above, MAX_PAYLOAD_BYTES + 1);
  // Grade feedback comes first in the dropping order, and its result is "grades". Dropping one
  // 1001-byte element is enough for one byte over, and available_count records the 10 it held
  // before.
  fit_dashboard_payload(above);
  EXPECT_EQ(9u, above["sections"]["grade_feedback"].size());
  EXPECT_EQ(10u, above["announcements"].size());
  EXPECT_EQ(R"j({"available_count":10,"error":null,"error_code":null,"retry_after_seconds":null,)j"
            R"j("status":"partial","truncated":true})j",
            json::to_text(above["section_results"]["grades"]));
  EXPECT_EQ(Json("success"), above["section_results"]["announcements"]["status"]);
  EXPECT_LE(json::size(above), MAX_PAYLOAD_BYTES);
}

TEST(FitDashboardPayload, EmptiesListsInTableOrderAndStopsWhenNoneIsLeft) {
  // Two million bytes of padding can never fit, so every list is emptied. The fitter then stops
  // with the payload still too large, with no endless loop and no touching of the padding.
  Json payload = dashboard_payload(3, 500, 2'000'000);
  fit_dashboard_payload(payload);
  for (const char* name : {"grade_feedback", "messages", "notifications", "new_assignments", "due_soon"})
    EXPECT_TRUE(payload["sections"][name].empty()) << name;
  for (const char* name : {"announcements", "resources", "schedule"}) EXPECT_TRUE(payload[name].empty()) << name;
  for (auto& [name, result] : payload["section_results"].items()) {
    EXPECT_EQ(Json("partial"), result["status"]) << name;
    EXPECT_EQ(Json(3), result["available_count"]) << name;
  }
  EXPECT_GT(json::size(payload), MAX_PAYLOAD_BYTES);
}

TEST(FitDashboardPayload, TrimsEachListAndRecordsOnlyRequestedSections) {
  // 100 elements of 2,000 bytes take 200,101 bytes; 75 take 150,076.
  Json payload = dashboard_payload(100, 2000, 2, "resources");
  // The preset 500 is larger than the 100 found, so it is kept.
  payload["section_results"]["messages"]["available_count"] = 500;
  fit_dashboard_payload(payload);
  EXPECT_EQ(75u, payload["resources"].size());
  EXPECT_FALSE(payload["section_results"].contains("resources"));
  EXPECT_EQ(Json(500), payload["section_results"]["messages"]["available_count"]);
  // Trimming alone records the initial count, even though no element was dropped one at a time.
  EXPECT_EQ(Json(100), payload["section_results"]["schedule"]["available_count"]);
  // The eight trimmed lists fit, so phase 2 drops nothing.
  EXPECT_EQ(75u, payload["sections"]["grade_feedback"].size());
}

TEST(FitCoursePayload, TrimsAndDropsOneListBeforeTheNext) {
  Json results = Json::object();
  for (const char* name : {"grades", "announcements", "resources", "assignments"}) results[name] = section_result();
  Json payload = {{"course", {{"id", 12}, {"name", "Biology 2"}}},
                  {"section_results", results},
                  {"grades", list_of(50, 1000)},
                  {"announcements", list_of(250, 1000)},
                  {"resources", list_of(10, 100)},
                  {"assignments", list_of(10, 100)},
                  {"courses", Json::array()}};
  // The 250 announcements exceed the list target, but grades come first in the course order.
  pad_to(payload, MAX_PAYLOAD_BYTES + 20'000);
  fit_course_payload(payload);
  // Each grade takes 1,001 bytes and the first mark saves one ("false" to
  // "true"): 20 grades go, one at a time, before announcements are looked at.
  EXPECT_EQ(30u, payload["grades"].size());
  EXPECT_EQ(R"j({"available_count":null,"error":null,"error_code":null,"retry_after_seconds":null,)j"
            R"j("status":"partial","truncated":true})j",
            json::to_text(payload["section_results"]["grades"]));
  // Announcements are still trimmed to the list target though the payload fits.
  EXPECT_EQ(188u, payload["announcements"].size());
  EXPECT_EQ(Json(250), payload["section_results"]["announcements"]["available_count"]);
  EXPECT_EQ(10u, payload["resources"].size());
  EXPECT_EQ(Json("success"), payload["section_results"]["resources"]["status"]);
}

TEST(FitPayloads, LeaveSmallPayloadsAloneButForLongTexts) {
  Json dashboard = dashboard_payload(2, 100, 1000);
  dashboard["site_name"] = std::string(2100, 'q');
  Json expected = dashboard;
  expected["site_name"] = std::string(2000, 'q');
  fit_dashboard_payload(dashboard);
  EXPECT_EQ(expected, dashboard);

  // The announcements value is not an array, so it is skipped, not trimmed or rejected.
  Json course = {{"grades", list_of(2, 100)}, {"announcements", "not a list"}};
  Json course_expected = course;
  fit_course_payload(course);
  EXPECT_EQ(course_expected, course);

  // Payloads that are not objects pass through both fitters unchanged.
  for (const char* other : {"[]", "null", "\"text\""}) {
    Json value = json_of(other);
    fit_dashboard_payload(value);
    fit_course_payload(value);
    EXPECT_EQ(json_of(other), value);
  }
}

// The size of a payload after its texts are cut and its listed lists trimmed.
std::size_t size_after_trimming(Json payload, bool dashboard) {
  // Repeats the first two phases on a copy, to tell whether a payload will reach the dropping
  // phase and how large it will be before that.
  clamp_payload_strings(payload);
  const auto trim = [](Json& object, const char* key) {
    if (object.is_object() && object.contains(key) && object[key].is_array()) trim_array_to_target(object[key]);
  };
  if (dashboard) {
    for (const char* key : {"announcements", "resources", "schedule"}) trim(payload, key);
    if (payload.contains("sections"))
      for (const char* key : {"grade_feedback", "messages", "notifications", "new_assignments", "due_soon"})
        trim(payload["sections"], key);
  } else {
    for (const char* key : {"grades", "announcements", "resources", "assignments"}) trim(payload, key);
  }
  return json::size(payload);
}

// Random payloads near the limits: lists of random lengths and element sizes,
// some lists or section results missing, some available counts already set.
Json random_payload(std::mt19937& random, bool dashboard) {
  auto pick = [&](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  auto random_list = [&]() {
    Json list = Json::array();
    // About a quarter of lists are nearly empty, and the rest hold 10 to 160 elements.
    const std::size_t count = pick(0, 3) == 0 ? pick(0, 3) : pick(10, 160);
    const std::size_t typical = pick(600, 3000);
    for (std::size_t i = 0; i < count; ++i) {
      // The element shapes vary the cost per character. Titles up to 2500 characters get clamped,
      // and each newline takes two bytes once escaped.
      switch (pick(0, 3)) {
        case 0: list.push_back(element_of_size(pick(2, typical + 2))); break;
        case 1: list.push_back({{"id", pick(0, 1u << 20)}, {"title", std::string(pick(0, 2500), 't')}}); break;
        case 2: list.push_back(Json::array({1.5, nullptr, std::string(pick(0, typical), '\n')})); break;
        default: list.push_back(Json::array({true, std::string(pick(300, 1500), 'u')}));
      }
    }
    return list;
  };
  Json results = Json::object();
  for (const char* name : {"schedule", "due_soon", "assignments", "announcements", "notifications", "messages",
                           "grades", "resources"}) {
    // About one section result in six is left out, and about one in three starts with an available
    // count.
    if (pick(0, 5) == 0) continue;
    Json available = pick(0, 2) == 0 ? Json(pick(0, 600)) : Json(nullptr);
    results[name] = section_result(std::move(available));
  }
  Json payload = {{"section_results", results}, {"site_name", std::string(pick(0, 2100), 's')}};
  if (dashboard) {
    Json sections = Json::object();
    for (const char* name : {"grade_feedback", "messages", "notifications", "new_assignments", "due_soon"})
      if (pick(0, 6) != 0) sections[name] = random_list();
    payload["sections"] = sections;
    for (const char* name : {"announcements", "resources", "schedule"})
      if (pick(0, 6) != 0) payload[name] = random_list();
  } else {
    for (const char* name : {"grades", "announcements", "resources", "assignments"})
      if (pick(0, 6) != 0) payload[name] = random_list();
  }
  // Bring the trimmed payload somewhere around the limit.
  const std::size_t size = size_after_trimming(payload, dashboard) + 2;
  const std::size_t target = MAX_PAYLOAD_BYTES - 5'000 + pick(0, 10'000);
  // Padding is added only when the gap is more than four bytes, since padding can only produce 2
  // bytes or at least 4.
  if (size + 4 < target) payload["courses"] = padding(target - size);
  return payload;
}

TEST(FitPayloadsDifferential, RemoveExactlyWhatReMeasuringRemoves) {
  // The fixed seed makes the payloads the same on every run. Even rounds build dashboards and odd
  // rounds build courses.
  std::mt19937 random(20240302);
  int dropping_rounds = 0;
  for (int round = 0; round < 24; ++round) {
    const bool dashboard = round % 2 == 0;
    Json incremental = random_payload(random, dashboard);
    Json remeasured = incremental;
    // Counts rounds that still exceed the limit after trimming, which are the rounds that reach
    // one-at-a-time dropping.
    if (size_after_trimming(incremental, dashboard) > MAX_PAYLOAD_BYTES) ++dropping_rounds;
    if (dashboard) {
      fit_dashboard_payload(incremental);
      testing::remeasuring_fit_dashboard(remeasured);
    } else {
      fit_course_payload(incremental);
      testing::remeasuring_fit_course(remeasured);
    }
    // ASSERT stops at the first mismatch, so later rounds do not repeat a failure whose payload
    // already differs.
    ASSERT_EQ(remeasured, incremental) << "round " << round;
  }
  // The random payloads must exercise the one-at-a-time dropping.
  EXPECT_GE(dropping_rounds, 8);
}

}  // namespace
}  // namespace orvo
