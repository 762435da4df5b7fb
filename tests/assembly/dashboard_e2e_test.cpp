// The dashboard refresh through the orvo-core binary against the test LMS.

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly/small_site.hpp"
#include "assembly/view_e2e.hpp"
#include "support/realistic_site.hpp"

namespace orvo {
namespace {

using test::Match;
using test::RealisticSite;
using test::Reply;
using test::TestLms;
using namespace view_test;

// The eight requestable dashboard sections, in sorted order. Tests compare key lists from keys_of
// against ranges of this array, so its order has to match the order in which the payload's objects
// yield their keys. submission_status is not here: it appears under supported and
// section_timestamps, but a request naming it is rejected.
const char* const ALL_SECTIONS[] = {"announcements", "assignments", "due_soon", "grades",
                                    "messages",      "notifications", "resources", "schedule"};

// Replaces the process's clock readings (generated_at, section times) by "@NOW".
Json with_clock_marked(Json payload) {
  // The payload is taken by value, so marking edits a copy. The result can then be compared with
  // literal expectations that spell each clock-dependent field as @NOW, whatever moment the
  // process actually recorded.
  mark_clock_reading(payload["generated_at"]);
  for (auto& [key, value] : payload["section_timestamps"].items()) mark_clock_reading(value);
  for (auto& [key, result] : payload["section_results"].items()) mark_clock_reading(result["refreshed_at"]);
  return payload;
}

// Collects an object's keys in iteration order. This lets a test check both which sections were
// reported and in what order, for example {"grades","resources"} for a request listing resources
// before grades.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Runs one default refresh against the small site and compares the entire payload, with clock
// fields masked, to a literal. The literal is handed to site.expected, which received the site's
// time at construction, to build the comparison value. Any change to the payload's shape, key
// names or counters shows up here.
TEST(DashboardEndToEnd, SmallSiteGivesTheWholePayload) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  Json payload = with_clock_marked(result_of(run_one(lms, refresh_request("r1"))));

  const std::string due_item = R"({"course_id":101,"course_name":"Introduction to Biology",
      "destination":"/mod/assign/view.php?id=8801","entity_key":"lms:/mod/assign/view.php?id=8801","id":72001,
      "instructor":"Dr. Lena Fischer","kind":"assignment","section":"due_soon","timestamp":"@T1",
      "title":"Lab report 4 is due"})";
  // The calendar event reported under due_soon is reported again under schedule, identical except
  // for its section field. The 8 is the length of "due_soon", so replacing the first occurrence
  // turns the section value into "schedule".
  std::string schedule_item = due_item;
  schedule_item.replace(schedule_item.find("due_soon"), 8, "schedule");
  // The per-section result expected when nothing failed: every error field is null, truncated is
  // false, and refreshed_at reads @NOW because with_clock_marked marks it.
  const std::string success =
      R"({"available_count":null,"error":null,"error_code":null,"refreshed_at":"@NOW","retry_after_seconds":null,
          "status":"success","truncated":false})";
  std::string results;
  // Builds the comma-separated "name":result pairs for all eight sections. The comma is prepended
  // only once results is non-empty, so the joined text is valid inside the object braces.
  for (const char* section : ALL_SECTIONS) results += std::string(results.empty() ? "" : ",") + "\"" + section + "\":" + success;

  // lms_call_count is 13 on a cold run. A second refresh in the same process expects 11, the
  // difference being the two context calls. The second course has a null instructor and no
  // published_total key.
  Json expected = site.expected(R"({
    "announcements":[{"course_id":101,"course_name":"Introduction to Biology",
      "destination":"/mod/forum/discuss.php?d=3310","entity_key":"lms:/mod/forum/discuss.php?d=3310",
      "excerpt":"The midterm will be held in Hall B.","id":7741,"instructor":"Dr. Lena Fischer",
      "kind":"announcement","section":"announcements","timestamp":"@T0","title":"Midterm room change"}],
    "assignment_ids":["5501","5502"],
    "courses":[
      {"entity_key":"course:101","id":101,"instructor":"Dr. Lena Fischer","name":"Introduction to Biology",
       "published_total":"81.25","short_name":"BIO-110","upcoming_count":1},
      {"entity_key":"course:104","id":104,"instructor":null,"name":"General Chemistry I","short_name":"CHEM-101",
       "upcoming_count":0}],
    "diagnostics":{"heavy_courses_truncated":false,"lms_call_count":13,"protocol_version":4,"retry_count":0},
    "failures":[],
    "generated_at":"@NOW",
    "next_up":[)" + due_item + R"(],
    "resources":[{"course_id":101,"course_name":"Introduction to Biology","destination":"/mod/url/view.php?id=8797",
      "entity_key":"lms:/mod/url/view.php?id=8797","id":8797,"instructor":"Dr. Lena Fischer","kind":"resource",
      "resource_kind":"url","section":"resources","timestamp":null,"title":"Enzyme simulation"}],
    "schedule":[)" + schedule_item + R"(],
    "section_results":{)" + results + R"(},
    "section_timestamps":{"announcements":"@NOW","assignments":"@NOW","due_soon":"@NOW","grades":"@NOW",
      "messages":"@NOW","notifications":"@NOW","resources":"@NOW","schedule":"@NOW","submission_status":"@NOW"},
    "sections":{
      "due_soon":[)" + due_item + R"(],
      "grade_feedback":[{"course_id":101,"course_name":"Introduction to Biology","destination":"","detail":"92.50",
        "entity_key":"grade:101:9101","excerpt":"Excellent discussion of the error sources.","id":9101,
        "instructor":"Dr. Lena Fischer","is_total":false,"kind":"grade","published_total":"92.50",
        "timestamp":"@T0","title":"Lab report 3"}],
      "messages":[{"course_id":null,"course_name":"Messages","destination":"/message/index.php?convid=4410",
        "detail":"Yes, you can resubmit until Friday.","entity_key":"lms:/message/index.php?convid=4410",
        "id":4410,"kind":"message","timestamp":"2026-12-14T10:40:00Z","title":"Dr. Lena Fischer"}],
      "new_assignments":[{"course_id":101,"course_name":"Introduction to Biology",
        "destination":"/mod/assign/view.php?id=8802","entity_key":"lms:/mod/assign/view.php?id=8802","id":5502,
        "instructor":"Dr. Lena Fischer","kind":"assignment","section":"assignments",
        "submission_status":"not_submitted","timestamp":"@T2","title":"Reading reflection"}],
      "notifications":[{"course_id":null,"course_name":"Course","destination":"/mod/assign/view.php?id=8799",
        "detail":"Your submission for Lab report 3 has been graded.","entity_key":"lms:/mod/assign/view.php?id=8799",
        "id":91010,"is_unread":true,"kind":"notification","timestamp":"@T0",
        "title":"Assignment graded: Lab report 3"}]},
    "site_name":"Northfield College Online",
    "student_name":"Maya Okafor",
    "supported":{"announcements":true,"assignments":true,"due_soon":true,"grades":true,"messages":true,
      "notifications":true,"resources":true,"schedule":true,"submission_status":true},
    "version":3})");
  // On failure, prints the actual payload with one-space indentation so the differing field can be
  // found.
  EXPECT_EQ(expected, payload) << payload.dump(1);
}

// Checks the parameters each LMS function receives. The before and after readings bracket the run,
// so the calendar's timesortfrom has to be a clock reading taken during the refresh, not a fixed
// value.
TEST(DashboardEndToEnd, SmallSiteCallsCarryTheirParameters) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  const std::int64_t before = test::unix_time_now();
  result_of(run_one(lms, refresh_request("r1")));
  const std::int64_t after = test::unix_time_now();

  // Groups exchanges by function name. Indexing the map later creates an empty vector for a
  // function that was never called, so the ASSERT_EQ reports a count of zero instead of reading
  // out of range.
  std::map<std::string, std::vector<test::Exchange>> by_function;
  for (const auto& exchange : lms.exchanges()) by_function[exchange.function()].push_back(exchange);
  const auto& notifications = by_function["message_popup_get_popup_notifications"];
  ASSERT_EQ(1u, notifications.size());
  EXPECT_EQ("20", notifications[0].param("limit"));
  EXPECT_EQ("0", notifications[0].param("offset"));
  EXPECT_EQ("2187", notifications[0].param("useridto"));
  const auto& assignments = by_function["mod_assign_get_assignments"];
  ASSERT_EQ(1u, assignments.size());
  EXPECT_EQ("101", assignments[0].param("courseids[0]"));
  EXPECT_EQ("104", assignments[0].param("courseids[1]"));
  // courseids carries exactly the two enrolled courses, 101 and 104, and no third index.
  EXPECT_FALSE(assignments[0].param("courseids[2]").has_value());
  const auto& calendar = by_function["core_calendar_get_action_events_by_timesort"];
  ASSERT_EQ(1u, calendar.size());
  // value_or("0") keeps stoll from throwing when the parameter is missing. A missing value then
  // fails the bracket checks instead.
  const std::int64_t from = std::stoll(calendar[0].param("timesortfrom").value_or("0"));
  EXPECT_LE(before, from);
  EXPECT_GE(after, from);
  // The window is seven days in seconds: for example, from = 1000 requires timesortto = "605800".
  EXPECT_EQ(std::to_string(from + 604800), calendar[0].param("timesortto"));
  EXPECT_EQ("30", calendar[0].param("limitnum"));
  const auto& conversations = by_function["core_message_get_conversations"];
  ASSERT_EQ(1u, conversations.size());
  EXPECT_EQ("2187", conversations[0].param("userid"));
  EXPECT_EQ("10", conversations[0].param("limitnum"));
  const auto& forum = by_function["mod_forum_get_forum_discussions_paginated"];
  ASSERT_EQ(1u, forum.size());
  EXPECT_EQ("611", forum[0].param("forumid"));
  EXPECT_EQ("20", forum[0].param("perpage"));
  EXPECT_EQ("timemodified", forum[0].param("sortby"));
  EXPECT_EQ("DESC", forum[0].param("sortdirection"));
  EXPECT_EQ("0", forum[0].param("page"));
  // Two grade-item calls are expected; the site lists two courses. Only the first call's userid is
  // checked.
  EXPECT_EQ(2u, by_function["gradereport_user_get_grade_items"].size());
  EXPECT_EQ("2187", by_function["gradereport_user_get_grade_items"][0].param("userid"));
}

// A case's sections is nullopt when the request omits the field. result_keys is in the payload's
// iteration order. functions_called excludes the site-info and enrolled-courses functions, which
// the loop erases before comparing.
struct SectionsCase {
  const char* name;
  std::optional<Json> sections;
  std::vector<std::string> result_keys;
  std::set<std::string> functions_called;  // besides the context's two
};

// Shows how the requested sections drive the work. A duplicate entry ("grades" twice) yields one
// result key. Result keys come out sorted regardless of request order. An empty list reports and
// calls nothing beyond the context. Announcements need course contents as well as the forum
// function.
TEST(DashboardEndToEnd, RequestedSectionsDecideWhatIsCalledAndReported) {
  const std::vector<SectionsCase> cases = {
      {"absent",
       std::nullopt,
       {ALL_SECTIONS, ALL_SECTIONS + 8},
       {"core_calendar_get_action_events_by_timesort", "message_popup_get_popup_notifications",
        "mod_assign_get_assignments", "core_message_get_conversations", "mod_assign_get_submission_status",
        "gradereport_user_get_grade_items", "core_course_get_contents", "mod_forum_get_forum_discussions_paginated"}},
      {"null", Json(nullptr), {ALL_SECTIONS, ALL_SECTIONS + 8}, {}},
      {"empty", Json::array(), {}, {}},
      {"schedule only", Json::array({"schedule"}), {"schedule"}, {"core_calendar_get_action_events_by_timesort"}},
      {"resources and grades",
       Json::array({"resources", "grades", "grades"}),
       {"grades", "resources"},
       {"gradereport_user_get_grade_items", "core_course_get_contents"}},
      {"announcements only",
       Json::array({"announcements"}),
       {"announcements"},
       {"core_course_get_contents", "mod_forum_get_forum_discussions_paginated"}},
  };
  // Each case gets a fresh TestLms and site, so exchanges from one case cannot leak into the next
  // case's called set.
  for (const SectionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestLms lms;
    SmallSite site(test::unix_time_now());
    site.serve(lms);
    Json payload = result_of(run_one(lms, refresh_request("r", c.sections)));
    EXPECT_EQ(c.result_keys, keys_of(payload["section_results"]));
    std::set<std::string> called;
    for (const auto& exchange : lms.exchanges()) called.insert(exchange.function());
    // The two context calls are made for every refresh, including an empty section list, so they
    // are removed before comparing with functions_called.
    called.erase("core_webservice_get_site_info");
    called.erase("core_enrol_get_users_courses");
    // For an explicit null only the keys are asserted. Its functions_called entry is left empty
    // because it is never compared.
    if (c.sections && c.sections->is_null()) continue;  // same as absent; only the keys are checked
    EXPECT_EQ(c.functions_called, called);
  }
}

// With an empty list, only the two context calls count toward lms_call_count. supported still
// lists nine capabilities. Course rows are built from the enrolled courses alone: upcoming_count
// is zero, and published_total is absent because no grades were fetched.
TEST(DashboardEndToEnd, EmptySectionListFetchesNothingButStillListsCourses) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  Json payload = result_of(run_one(lms, refresh_request("r", Json::array())));
  for (const char* list : {"due_soon", "notifications", "new_assignments", "messages", "grade_feedback"}) {
    EXPECT_EQ(Json::array(), payload["sections"][list]) << list;
  }
  for (const char* list : {"next_up", "schedule", "announcements", "resources", "assignment_ids", "failures"}) {
    EXPECT_EQ(Json::array(), payload[list]) << list;
  }
  EXPECT_EQ(Json::object(), payload["section_timestamps"]);
  EXPECT_EQ(Json::object(), payload["section_results"]);
  EXPECT_EQ(9u, payload["supported"].size());
  EXPECT_EQ(2u, payload["diagnostics"]["lms_call_count"]);
  ASSERT_EQ(2u, payload["courses"].size());
  EXPECT_EQ(0, payload["courses"][0]["upcoming_count"]);
  EXPECT_FALSE(payload["courses"][0].contains("published_total"));
}

// The calendar serves schedule, but asking only for schedule leaves due_soon and next_up empty.
// Only the schedule section gets a timestamp.
TEST(DashboardEndToEnd, ScheduleAloneListsTodaysEventsWithoutDueSoon) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  Json payload = result_of(run_one(lms, refresh_request("r", Json::array({"schedule"}))));
  EXPECT_EQ(Json::array(), payload["sections"]["due_soon"]);
  EXPECT_EQ(Json::array(), payload["next_up"]);
  ASSERT_EQ(1u, payload["schedule"].size());
  EXPECT_EQ("schedule", payload["schedule"][0]["section"]);
  EXPECT_EQ((std::vector<std::string>{"schedule"}), keys_of(payload["section_timestamps"]));
}

// All three requests are rejected before any LMS traffic, as the zero exchange count confirms. The
// cases are a non-string entry, a name differing only in case, and submission_status, which is
// reported under supported but cannot be requested.
TEST(DashboardEndToEnd, InvalidSectionsAndBrokenSiteInformationFailTheRequest) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  std::vector<Json> responses = run_requests(
      lms, {refresh_request("a", Json::array({"grades", 5})), refresh_request("b", Json::array({"Grades"})),
            refresh_request("c", Json::array({"submission_status"}))});
  ASSERT_EQ(3u, responses.size());
  EXPECT_EQ(Json({{"code", "invalid_input"}, {"message", "invalid request: sections must contain strings"}}),
            responses[0]["error"]);
  EXPECT_EQ(Json({{"code", "invalid_input"}, {"message", "invalid request: unsupported dashboard section: Grades"}}),
            responses[1]["error"]);
  EXPECT_EQ("invalid request: unsupported dashboard section: submission_status", responses[2]["error"]["message"]);
  EXPECT_EQ(0u, lms.exchange_count());

  // A float, a string and a null userid are each rejected as an omitted userid. Each case uses a
  // fresh TestLms. The site-info reply is registered after serve, and the expected error shows
  // that this reply is the one served.
  for (Json userid : {Json(7.0), Json("2187"), Json(nullptr)}) {
    TestLms broken;
    site.serve(broken);
    broken.on_function("core_webservice_get_site_info",
                       Reply::json({{"sitename", "x"}, {"userid", userid}, {"functions", SmallSite::all_functions()}}));
    Json response = run_one(broken, refresh_request("d"));
    EXPECT_EQ(Json({{"code", "invalid_response"}, {"message", "invalid Moodle response: site info omitted userid"}}),
              response["error"])
        << userid.dump();
  }
}

// One injected failure. reply is served for function whatever its parameters, and sections lists
// the outcome expected for each affected section.
struct FailureCase {
  const char* name;
  std::string function;
  Reply reply;
  // section -> expected status, error line (empty: null) and error code (empty: null)
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> sections;
};

// A failure of a single whole-list call marks its sections failed. Failures among per-item or
// per-course calls leave a section partial, with repeated identical errors counted, as in "(2
// occurrences)". A 404 maps to network_failed and unparsable JSON to invalid_response. A forum
// failure touches only announcements, while a contents failure touches announcements and
// resources.
TEST(DashboardEndToEnd, FailedCallsBecomeFailureLinesAndSectionStatuses) {
  const std::vector<FailureCase> cases = {
      {"calendar unavailable",
       "core_calendar_get_action_events_by_timesort",
       Reply::with_status(503),
       {{"due_soon", "failed", "Due soon: LMS service unavailable", "service_unavailable"},
        {"schedule", "failed", "Due soon: LMS service unavailable", "service_unavailable"}}},
      {"notifications rate limited",
       "message_popup_get_popup_notifications",
       Reply::with_status(429),
       {{"notifications", "failed", "Notifications: LMS rate limit reached", "rate_limited"}}},
      {"assignments refused",
       "mod_assign_get_assignments",
       Reply::sample("rest_error_accessexception"),
       {{"assignments", "failed", "", "authentication_failed"}}},
      {"one status call fails",
       "mod_assign_get_submission_status",
       Reply::with_status(503),
       {{"assignments", "partial", "Submission status: LMS service unavailable (2 occurrences)",
         "service_unavailable"}}},
      {"grades of every course fail",
       "gradereport_user_get_grade_items",
       Reply::text(404, "gone"),
       {{"grades", "partial", "", "network_failed"}}},
      {"contents fail",
       "core_course_get_contents",
       Reply::json_text("{not json"),
       {{"announcements", "partial", "", "invalid_response"}, {"resources", "partial", "", "invalid_response"}}},
      {"forum fails",
       "mod_forum_get_forum_discussions_paginated",
       Reply::sample("rest_error_invalidparameter"),
       {{"announcements", "partial", "", "invalid_response"}, {"resources", "success", "", ""}}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestLms lms;
    SmallSite site(test::unix_time_now());
    site.serve(lms);
    // The reply is registered for the bare function and for every courseid, assignid and forumid
    // the small site uses, so it also replaces any site rule keyed on those parameters.
    lms.on(Match::for_function(c.function), c.reply);
    lms.on(Match::for_function(c.function).param("courseid", "101"), c.reply);
    lms.on(Match::for_function(c.function).param("courseid", "104"), c.reply);
    lms.on(Match::for_function(c.function).param("assignid", "5501"), c.reply);
    lms.on(Match::for_function(c.function).param("assignid", "5502"), c.reply);
    lms.on(Match::for_function(c.function).param("forumid", "611"), c.reply);
    Json payload = result_of(run_one(lms, refresh_request("r")));
    for (const auto& [section, status, line, code] : c.sections) {
      const Json& result = payload["section_results"][section];
      EXPECT_EQ(status, result["status"]) << section;
      // An empty expected line means the error text itself is not compared, only its presence and
      // code.
      if (!line.empty()) {
        EXPECT_EQ(line, result["error"]) << section;
      }
      if (code.empty()) {
        EXPECT_TRUE(result["error"].is_null()) << section;
        EXPECT_TRUE(result["error_code"].is_null()) << section;
      } else {
        ASSERT_TRUE(result["error"].is_string()) << section;
        EXPECT_EQ(code, result["error_code"]) << section;
        // The section's error text must also appear verbatim in the payload's failures list.
        EXPECT_NE(payload["failures"].end(),
                  std::find(payload["failures"].begin(), payload["failures"].end(), result["error"]))
            << section;
      }
    }
    // Sections not named stay successful.
    for (const char* section : ALL_SECTIONS) {
      // Any section the case does not name must still succeed, which catches a failure spreading
      // into unrelated sections.
      bool named = std::any_of(c.sections.begin(), c.sections.end(),
                               [section](const auto& entry) { return std::get<0>(entry) == section; });
      if (!named) {
        EXPECT_EQ("success", payload["section_results"][section]["status"]) << section;
      }
    }
  }
}

// A 503 from the calendar is retried once (two calls, retry_count 1), then both calendar-fed
// sections fail with separate failure lines. Neither one gets a refreshed_at or a section
// timestamp, while the later stages still produce their lists.
TEST(DashboardEndToEnd, FailingCalendarStillLeavesTheOtherStagesRunning) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  lms.on_function("core_calendar_get_action_events_by_timesort", Reply::with_status(503));
  Json payload = result_of(run_one(lms, refresh_request("r")));
  EXPECT_EQ(Json::array({"Due soon: LMS service unavailable", "Schedule: LMS service unavailable"}),
            payload["failures"]);
  EXPECT_FALSE(payload["section_timestamps"].contains("due_soon"));
  EXPECT_TRUE(payload["section_results"]["due_soon"]["refreshed_at"].is_null());
  // Without due-soon items nothing is filtered from the new assignments.
  EXPECT_EQ(2u, payload["sections"]["new_assignments"].size());
  EXPECT_EQ(1u, payload["sections"]["grade_feedback"].size());
  // The calendar call was retried once.
  EXPECT_EQ(2u, lms.count_function("core_calendar_get_action_events_by_timesort"));
  EXPECT_EQ(1, payload["diagnostics"]["retry_count"]);
}

// Site information offering every function of the small site but one.
void offer_all_functions_but(TestLms& lms, std::string_view left_out) {
  // Copies the small site's function list and drops every entry with the given name using
  // erase-remove. The replacement site-info reply carries no student name field, which is why the
  // forum test below expects student_name to be empty.
  Json functions = SmallSite::all_functions();
  functions.erase(std::remove_if(functions.begin(), functions.end(),
                                 [&](const Json& f) { return f["name"] == left_out; }),
                  functions.end());
  lms.on_function("core_webservice_get_site_info",
                  Reply::json({{"sitename", "Northfield College Online"}, {"userid", 2187}, {"functions", functions}}));
}

// Without the paginated forum function, announcements report unsupported and neither forum
// function is called. resources still come from course contents.
TEST(DashboardEndToEnd, SiteWithoutTheForumFunctionReportsAnnouncementsUnsupported) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  offer_all_functions_but(lms, "mod_forum_get_forum_discussions_paginated");
  Json payload = result_of(run_one(lms, refresh_request("r")));
  EXPECT_EQ("unsupported", payload["section_results"]["announcements"]["status"]);
  EXPECT_FALSE(payload["supported"]["announcements"]);
  EXPECT_EQ(Json::array(), payload["announcements"]);
  EXPECT_EQ(1u, payload["resources"].size());
  EXPECT_EQ(0u, lms.count_function("mod_forum_get_forum_discussions_paginated"));
  EXPECT_EQ(0u, lms.count_function("mod_forum_get_forum_discussions"));
  EXPECT_FALSE(payload["section_timestamps"].contains("announcements"));
  EXPECT_EQ("", payload["student_name"]);
}

// Offering the forum function is not enough: without course contents there are no forums to ask
// for. Both sections are unsupported and nothing is stamped.
TEST(DashboardEndToEnd, SiteWithoutCourseContentsNeitherCallsForumsNorStampsAnnouncements) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  offer_all_functions_but(lms, "core_course_get_contents");
  Json payload = result_of(run_one(lms, refresh_request("r", Json::array({"announcements", "resources"}))));
  EXPECT_EQ("unsupported", payload["section_results"]["announcements"]["status"]);
  EXPECT_EQ("unsupported", payload["section_results"]["resources"]["status"]);
  EXPECT_EQ(Json::object(), payload["section_timestamps"]);
  EXPECT_EQ(0u, lms.count_function("mod_forum_get_forum_discussions_paginated"));
}

// Two refreshes through one process: the second counts 11 calls instead of 13 because site info
// and enrolled courses are fetched only once.
TEST(DashboardEndToEnd, SecondRefreshTakesTheContextFromTheCache) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  std::vector<Json> responses = run_requests(lms, {refresh_request("r1"), refresh_request("r2")});
  ASSERT_EQ(2u, responses.size());
  EXPECT_EQ(13, result_of(responses[0])["diagnostics"]["lms_call_count"]);
  EXPECT_EQ(11, result_of(responses[1])["diagnostics"]["lms_call_count"]);
  EXPECT_EQ(1u, lms.count_function("core_webservice_get_site_info"));
  EXPECT_EQ(1u, lms.count_function("core_enrol_get_users_courses"));
}

// The realistic site ---------------------------------------------------------

TEST(DashboardEndToEnd, RealisticSiteSpendsItsBudgetInTheLaterStages) {
  TestLms lms;
  const RealisticSite site = RealisticSite::build(test::unix_time_now());
  site.serve(lms);
  Json payload = result_of(run_one(lms, refresh_request("r")));

  // 2 context calls, 4 first-stage calls, 12 status calls and 12 grade calls
  // leave 2 of the 32 attempts for the contents of the first two heavy courses.
  EXPECT_EQ(32, payload["diagnostics"]["lms_call_count"]);
  // Truncation by the call budget marks announcements, resources and grades partial and truncated,
  // with available_count 14 from the full course count.
  EXPECT_TRUE(payload["diagnostics"]["heavy_courses_truncated"]);
  EXPECT_EQ(12u, lms.count_function("mod_assign_get_submission_status"));
  EXPECT_EQ(12u, lms.count_function("gradereport_user_get_grade_items"));
  EXPECT_EQ(2u, lms.count_function("core_course_get_contents"));
  EXPECT_EQ(0u, lms.count_function("mod_forum_get_forum_discussions_paginated"));
  EXPECT_EQ(Json::array({"Announcements: request timed out (4 occurrences)",
                         "Course content: request timed out (10 occurrences)"}),
            payload["failures"]);
  for (const char* section : {"announcements", "resources", "grades"}) {
    const Json& result = payload["section_results"][section];
    EXPECT_EQ("partial", result["status"]) << section;
    EXPECT_TRUE(result["truncated"]) << section;
    EXPECT_EQ(14, result["available_count"]) << section;
  }
  EXPECT_EQ("timeout", payload["section_results"]["resources"]["error_code"]);
  EXPECT_EQ("timeout", payload["section_results"]["announcements"]["error_code"]);
  // Grades were truncated but none of its calls failed, so its error stays null while its status
  // is partial.
  EXPECT_TRUE(payload["section_results"]["grades"]["error"].is_null());
  for (const char* section : {"due_soon", "schedule", "notifications", "messages", "assignments"}) {
    EXPECT_EQ("success", payload["section_results"][section]["status"]) << section;
  }

  // Both heavy courses whose contents came give their resources (4 each).
  EXPECT_EQ(8u, payload["resources"].size());
  EXPECT_EQ(Json::array(), payload["announcements"]);
  EXPECT_EQ(12u, payload["courses"].size());
  // Three activities and the category total of each heavy course.
  EXPECT_EQ(12u * 4, payload["sections"]["grade_feedback"].size());
  // Each of the 12 course rows carries a published_total, one for each of the 12 grade calls made.
  for (const Json& row : payload["courses"]) EXPECT_TRUE(row["published_total"].is_string()) << row.dump();

  // Every assignment is listed by id; those with a calendar event are not new.
  EXPECT_EQ(28u, payload["assignment_ids"].size());
  // Assignments with a calendar event make up due_soon and the rest are new. For example, 10
  // events give 10 due-soon items and 18 new assignments, with next_up capped at 3.
  const std::size_t events = site.calendar["events"].size();
  EXPECT_EQ(events, payload["sections"]["due_soon"].size());
  EXPECT_EQ(28u - events, payload["sections"]["new_assignments"].size());
  EXPECT_EQ(std::min<std::size_t>(3, events), payload["next_up"].size());
  std::size_t with_status = 0;
  for (const Json& item : payload["sections"]["new_assignments"]) with_status += item.contains("submission_status");
  std::size_t upcoming = 0;
  for (const Json& row : payload["courses"]) upcoming += row["upcoming_count"].get<std::size_t>();
  // Upcoming counts per course can never add up to more than the number of calendar events.
  EXPECT_LE(upcoming, events);
  EXPECT_GT(with_status, 0u);
  EXPECT_EQ(4u, payload["sections"]["notifications"].size());
  EXPECT_EQ(4u, payload["sections"]["messages"].size());
}

TEST(DashboardEndToEnd, RetriesCanSpendTheBudgetDuringTheGradeStage) {
  TestLms lms;
  const RealisticSite site = RealisticSite::build(test::unix_time_now());
  site.serve(lms);
  // The three earliest actionable assignments answer 503 twice: three retries.
  std::vector<std::pair<std::int64_t, std::int64_t>> due = site.assignment_due_times();
  // Keeps assignments due within seven days on either side of now. The 60-second margins keep
  // borderline assignments out of the list.
  std::vector<std::int64_t> actionable;
  for (const auto& [id, time] : due) {
    if (time >= site.now - 7 * 86400 + 60 && time <= site.now + 7 * 86400 - 60) actionable.push_back(id);
  }
  ASSERT_GE(actionable.size(), 12u);
  // Only the first three actionable assignments fail. The ASSERT above guarantees that at least 12
  // exist, so the other nine status calls still succeed.
  for (std::size_t i = 0; i < 3; ++i) {
    lms.on(Match::for_function("mod_assign_get_submission_status").param("assignid", std::to_string(actionable[i])),
           Reply::with_status(503));
  }
  Json payload = result_of(run_one(lms, refresh_request("r")));
  // 2 context, 4 first stage, 12 status calls and 3 retries leave 11 grade calls.
  EXPECT_EQ(32, payload["diagnostics"]["lms_call_count"]);
  EXPECT_EQ(3, payload["diagnostics"]["retry_count"]);
  EXPECT_EQ(11u, lms.count_function("gradereport_user_get_grade_items"));
  EXPECT_EQ(0u, lms.count_function("core_course_get_contents"));
  // The budget runs out after 11 grade calls, so all 12 contents calls and one grade call are
  // reported as timed out, next to the three failed status calls.
  EXPECT_EQ(Json::array({"Course content: request timed out (12 occurrences)", "Grades: request timed out",
                         "Submission status: LMS service unavailable (3 occurrences)"}),
            payload["failures"]);
  const Json& grades = payload["section_results"]["grades"];
  EXPECT_EQ("partial", grades["status"]);
  // A grade stage cut short by the budget still stamps refreshed_at, unlike a section that fails
  // outright.
  EXPECT_TRUE(grades["refreshed_at"].is_string());
  EXPECT_EQ("timeout", grades["error_code"]);
  EXPECT_EQ("timeout", payload["section_results"]["resources"]["error_code"]);
  EXPECT_EQ("service_unavailable", payload["section_results"]["assignments"]["error_code"]);
  EXPECT_EQ(12u, payload["courses"].size());
  // The twelfth course row has no published_total because only 11 grade calls were made; the
  // eleventh row has one.
  EXPECT_FALSE(payload["courses"][11].contains("published_total"));
  EXPECT_TRUE(payload["courses"][10].contains("published_total"));
}

TEST(DashboardEndToEnd, RealisticSiteWithCachedContextReachesTheForums) {
  TestLms lms;
  const RealisticSite site = RealisticSite::build(test::unix_time_now());
  site.serve(lms);
  // The second request lists only announcements and resources, and the cached context frees enough
  // budget for contents and forums.
  std::vector<Json> responses =
      run_requests(lms, {refresh_request("r1"), refresh_request("r2", Json::array({"announcements", "resources"}))});
  ASSERT_EQ(2u, responses.size());
  Json payload = result_of(responses[1]);
  // Contents of the 12 next heavy courses, then forums until 20 announcements.
  EXPECT_EQ(Json::array(), payload["failures"]);
  EXPECT_EQ(20u, payload["announcements"].size());
  EXPECT_EQ(30u, payload["resources"].size());
  std::vector<std::string> stamps;
  for (const Json& item : payload["announcements"]) stamps.push_back(item["timestamp"].get<std::string>());
  // Timestamps are RFC 3339 strings, so comparing them as text orders them by time. Checking
  // sortedness over reverse iterators requires newest first.
  EXPECT_TRUE(std::is_sorted(stamps.rbegin(), stamps.rend())) << payload["announcements"].dump();
}

TEST(DashboardEndToEnd, Moodle5SiteReadsAnnouncementsConversationsAndOnlyOpenModules) {
  TestLms lms;
  // Built for the moodle5 series, with modules the student cannot open added before serving.
  RealisticSite site = RealisticSite::build(test::unix_time_now(), 0, test::MoodleSeries::moodle5);
  site.add_restricted_modules();
  site.serve(lms);
  std::vector<Json> responses =
      run_requests(lms, {refresh_request("r1"), refresh_request("r2", Json::array({"announcements", "resources"}))});
  ASSERT_EQ(2u, responses.size());

  // Conversations open themselves and are timed by their latest message.
  const Json first = result_of(responses[0]);
  EXPECT_TRUE(first["supported"]["announcements"]);
  Json expected_messages = Json::array();
  // For every conversation, the expected destination is built from its id, and the timestamp comes
  // from the timecreated of its first listed message.
  for (const Json& conversation : site.conversations["conversations"]) {
    expected_messages.push_back({{"destination", "/message/index.php?convid=" + conversation["id"].dump()},
                                 {"timestamp", rfc3339(conversation["messages"][0]["timecreated"].get<std::int64_t>())}});
  }
  Json messages = Json::array();
  for (const Json& item : first["sections"]["messages"]) {
    messages.push_back({{"destination", item["destination"]}, {"timestamp", item["timestamp"]}});
  }
  EXPECT_EQ(expected_messages, messages);
  // The budget ran out before the forums: two open forums for each of the two courses whose contents came.
  EXPECT_EQ(Json::array({"Announcements: request timed out (4 occurrences)",
                         "Course content: request timed out (10 occurrences)"}),
            first["failures"]);

  const Json payload = result_of(responses[1]);
  EXPECT_EQ(Json::array(), payload["failures"]);
  EXPECT_TRUE(payload["section_timestamps"].contains("announcements"));
  EXPECT_EQ("partial", payload["section_results"]["announcements"]["status"]);  // 14 courses, 12 heavy
  EXPECT_TRUE(payload["section_results"]["announcements"]["error"].is_null());
  // On this series, announcements are read through the non-paginated forum function. The loop
  // below requires sortorder 1, page 0, no sortby, and no forumid from the restricted set.
  EXPECT_EQ(0u, lms.count_function("mod_forum_get_forum_discussions_paginated"));
  std::set<std::string> restricted;
  for (std::int64_t instance : site.restricted_forums) restricted.insert(std::to_string(instance));
  std::size_t forum_calls = 0;
  for (const auto& exchange : lms.exchanges()) {
    if (exchange.function() != "mod_forum_get_forum_discussions") continue;
    ++forum_calls;
    EXPECT_EQ("1", exchange.param("sortorder"));
    EXPECT_EQ("0", exchange.param("page"));
    EXPECT_FALSE(exchange.param("sortby").has_value());
    EXPECT_FALSE(restricted.contains(exchange.param("forumid").value_or(""))) << *exchange.param("forumid");
  }
  EXPECT_EQ(8u, forum_calls);  // both open forums of the first four heavy courses (three discussions each)

  // Each announcement links to its own discussion, so no two share an entity key.
  ASSERT_EQ(20u, payload["announcements"].size());
  std::set<std::string> keys;
  for (const Json& item : payload["announcements"]) {
    // find returning 0 means the destination starts with the discussion path.
    EXPECT_EQ(0u, item["destination"].get<std::string>().find("/mod/forum/discuss.php?d=")) << item["destination"];
    keys.insert(item["entity_key"].get<std::string>());
  }
  EXPECT_EQ(20u, keys.size());
  // The file the student cannot open is not a resource.
  EXPECT_EQ(30u, payload["resources"].size());
  for (const Json& item : payload["resources"]) {
    // A title containing "Model answers" must not appear among the resources.
    EXPECT_EQ(std::string::npos, item["title"].get<std::string>().find("Model answers")) << item["title"];
  }
}

// Twenty visible courses but a window of 12 per refresh. Each refresh starts 12 places after the
// previous one, modulo 20, giving offsets 0, 12, 4, 16, 8, 0. For offset 12 the expected rows are
// sorted ids at indices 12 to 19, then 0 to 3.
TEST(DashboardEndToEnd, HeavyCourseWindowRotatesOverSuccessiveRefreshes) {
  TestLms lms;
  // 14 visible sample courses and 6 electives: 20 courses.
  const RealisticSite site = RealisticSite::build(test::unix_time_now(), 6);
  site.serve(lms);
  std::vector<std::int64_t> sorted = site.visible_course_ids();
  ASSERT_EQ(20u, sorted.size());
  std::sort(sorted.begin(), sorted.end());
  std::vector<Json> requests;
  for (int i = 0; i < 6; ++i) requests.push_back(refresh_request("r" + std::to_string(i), Json::array({"grades"})));
  std::vector<Json> responses = run_requests(lms, requests);
  ASSERT_EQ(6u, responses.size());
  const std::size_t offsets[] = {0, 12, 4, 16, 8, 0};
  for (std::size_t r = 0; r < 6; ++r) {
    std::vector<std::int64_t> expected;
    for (std::size_t i = 0; i < 12; ++i) expected.push_back(sorted[(offsets[r] + i) % 20]);
    const Json payload = result_of(responses[r]);
    std::vector<std::int64_t> rows;
    for (const Json& row : payload["courses"]) rows.push_back(row["id"].get<std::int64_t>());
    EXPECT_EQ(expected, rows) << "refresh " << r;
  }
}

TEST(DashboardEndToEnd, FirstStageIsJoinedAndLaterStagesKeepAtMostFourCallsInFlight) {
  {
    TestLms lms;
    RealisticSite site = RealisticSite::build(test::unix_time_now());
    // With submission status withdrawn and four sections requested, the run makes exactly the two
    // context calls and the four first-stage calls. Each reply is delayed 300 ms, so the four
    // first-stage calls overlap and peak at four in flight.
    site.withdraw_function("mod_assign_get_submission_status");
    site.serve(lms, std::chrono::milliseconds(300));
    result_of(run_one(lms, refresh_request("r", Json::array({"due_soon", "notifications", "assignments", "messages"}))));
    EXPECT_EQ(6u, lms.exchange_count());
    EXPECT_EQ(4u, lms.max_in_flight());
  }
  {
    TestLms lms;
    const RealisticSite site = RealisticSite::build(test::unix_time_now());
    // With a 100 ms delay and two full refreshes, the peak across every stage is still exactly
    // four concurrent calls.
    site.serve(lms, std::chrono::milliseconds(100));
    std::vector<Json> responses = run_requests(lms, {refresh_request("r1"), refresh_request("r2")});
    ASSERT_EQ(2u, responses.size());
    EXPECT_EQ(4u, lms.max_in_flight());
  }
}

// 600 events, each with a 3000-character name, exceed the size limits. Both calendar sections
// become partial and truncated while available_count still reports all 600. The kept list starts
// at the first event, and each title is cut to 2000 characters.
TEST(DashboardEndToEnd, HugeRepliesAreFittedToThePayloadLimits) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  // 600 calendar events of about 2.5 KB each: the list is cut to its byte target.
  Json events = Json::array();
  const std::string long_name(3000, 'x');
  for (int i = 0; i < 600; ++i) {
    events.push_back({{"id", 100000 + i},
                      {"name", long_name},
                      {"timestart", site.t1},
                      {"url", "https://lms.quorin.example/mod/assign/view.php?id=" + std::to_string(50000 + i)}});
  }
  lms.on_function("core_calendar_get_action_events_by_timesort", Reply::json({{"events", events}}));
  std::vector<Json> responses = run_requests(lms, {refresh_request("r")});
  ASSERT_EQ(1u, responses.size());
  Json payload = result_of(responses[0]);
  for (const char* section : {"due_soon", "schedule"}) {
    const Json& result = payload["section_results"][section];
    EXPECT_EQ("partial", result["status"]) << section;
    EXPECT_TRUE(result["truncated"]) << section;
    EXPECT_EQ(600, result["available_count"]) << section;
  }
  const Json& due_soon = payload["sections"]["due_soon"];
  EXPECT_LT(due_soon.size(), 600u);
  EXPECT_GT(due_soon.size(), 0u);
  // json::size measures the serialized list and the whole payload, which must stay within these
  // byte limits.
  EXPECT_LE(json::size(due_soon), 196608u);
  EXPECT_EQ(2000u, due_soon[0]["title"].get<std::string>().size());
  EXPECT_EQ(100000, due_soon[0]["id"]);
  EXPECT_LE(json::size(payload), 1835008u);
}

}  // namespace
}  // namespace orvo
