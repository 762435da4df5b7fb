// The course view through the orvo-core binary against the test LMS.

#include <chrono>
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

// The four sections every course view reports in section_results, used to build and check that
// map.
const char* const COURSE_SECTIONS[] = {"announcements", "assignments", "grades", "resources"};

// Expected section_results entry. Only status, error and error_code vary here; available_count and
// retry_after_seconds stay null and truncated stays false.
Json section_result(const std::string& status, const Json& error = nullptr, const Json& code = nullptr) {
  return {{"available_count", nullptr}, {"error", error},           {"error_code", code},
          {"retry_after_seconds", nullptr}, {"status", status}, {"truncated", false}};
}

// One view of SmallSite course 101 must equal the whole expected payload, and its LMS calls must
// come in a fixed order.
TEST(CourseViewEndToEnd, SmallSiteCourseGivesTheWholePayload) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  Json payload = result_of(run_one(lms, course_request("c1", 101)));

  Json expected = site.expected(R"({
    "announcements":[{"course_id":101,"course_name":"Introduction to Biology",
      "destination":"/mod/forum/discuss.php?d=3310","entity_key":"lms:/mod/forum/discuss.php?d=3310",
      "excerpt":"The midterm will be held in Hall B.","id":7741,"instructor":"Dr. Lena Fischer",
      "kind":"announcement","section":"announcements","timestamp":"@T0","title":"Midterm room change"}],
    "assignments":[
      {"course_id":101,"course_name":"Introduction to Biology","destination":"/mod/assign/view.php?id=8801",
       "entity_key":"lms:/mod/assign/view.php?id=8801","id":5501,"instructor":"Dr. Lena Fischer",
       "kind":"assignment","submission_status":"submitted","timestamp":"@T1","title":"Lab report 4"},
      {"course_id":101,"course_name":"Introduction to Biology","destination":"/mod/assign/view.php?id=8802",
       "entity_key":"lms:/mod/assign/view.php?id=8802","id":5502,"instructor":"Dr. Lena Fischer",
       "kind":"assignment","submission_status":"not_submitted","timestamp":"@T2","title":"Reading reflection"}],
    "course":{"entity_key":"course:101","id":101,"instructor":"Dr. Lena Fischer","name":"Introduction to Biology",
      "published_total":"81.25","short_name":"BIO-110"},
    "destination":"/course/view.php?id=101",
    "diagnostics":{"lms_call_count":8,"protocol_version":4,"retry_count":0},
    "failures":[],
    "grades":[{"destination":"/grade/report/user/index.php?id=101","entity_key":"grade:101:9101",
      "feedback":"Excellent discussion of the error sources.","id":9101,"instructor":"Dr. Lena Fischer",
      "is_total":false,"published_grade":"92.50","timestamp":"@T0","title":"Lab report 3"}],
    "resources":[{"course_id":101,"course_name":"Introduction to Biology","destination":"/mod/url/view.php?id=8797",
      "entity_key":"lms:/mod/url/view.php?id=8797","id":8797,"instructor":"Dr. Lena Fischer","kind":"resource",
      "resource_kind":"url","section":"resources","timestamp":null,"title":"Enzyme simulation"}],
    "supported":{"announcements":true,"assignments":true,"grades":true,"resources":true,"submission_status":true},
    "version":3})");
  // All four sections succeed with the same record, so section_results is filled in a loop instead
  // of written into the text.
  expected["section_results"] = Json::object();
  for (const char* section : COURSE_SECTIONS) expected["section_results"][section] = section_result("success");
  EXPECT_EQ(expected, payload) << payload.dump(1);

  // Eight calls in all. The first three fetch the context and the assignments, and the last three
  // fetch grade items, course contents and forum discussions; the two between them are not pinned.
  std::vector<std::string> order;
  for (const auto& exchange : lms.exchanges()) order.push_back(exchange.function());
  ASSERT_EQ(8u, order.size());
  EXPECT_EQ((std::vector<std::string>{"core_webservice_get_site_info", "core_enrol_get_users_courses",
                                      "mod_assign_get_assignments"}),
            std::vector<std::string>(order.begin(), order.begin() + 3));
  EXPECT_EQ((std::vector<std::string>{"gradereport_user_get_grade_items", "core_course_get_contents",
                                      "mod_forum_get_forum_discussions_paginated"}),
            std::vector<std::string>(order.begin() + 5, order.end()));
  // The assignments call asks only for the viewed course: one courseids entry, 101, and no second.
  EXPECT_EQ("101", lms.exchanges()[2].param("courseids[0]"));
  EXPECT_FALSE(lms.exchanges()[2].param("courseids[1]").has_value());
}

// Ids 0 and -5 fail the positivity check. 192 is hidden and 999 is not enrolled, so both give the
// not-enrolled error; 104 opens.
TEST(CourseViewEndToEnd, CourseIdMustBePositiveAndEnrolled) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  std::vector<Json> responses =
      run_requests(lms, {course_request("a", 0), course_request("b", -5), course_request("c", 192),
                         course_request("d", 999), course_request("e", 104)});
  // The indexes below assume responses come back in request order.
  ASSERT_EQ(5u, responses.size());
  const Json not_positive = {{"code", "invalid_input"}, {"message", "invalid request: course_id must be positive"}};
  const Json not_enrolled = {{"code", "invalid_input"},
                             {"message", "invalid request: course is not enrolled for this account"}};
  EXPECT_EQ(not_positive, responses[0]["error"]);
  EXPECT_EQ(not_positive, responses[1]["error"]);
  EXPECT_EQ(not_enrolled, responses[2]["error"]);  // hidden: left out of the context
  EXPECT_EQ(not_enrolled, responses[3]["error"]);
  EXPECT_EQ("/course/view.php?id=104", result_of(responses[4])["destination"]);
  // The context was fetched once (by the first enrolled check) and then cached.
  EXPECT_EQ(1u, lms.count_function("core_webservice_get_site_info"));
}

// The enrolled list gives id 42 as a string or as a double. Neither matches the integer course id
// 42, so the view refuses it.
TEST(CourseViewEndToEnd, CourseWithAStringOrDoubleIdCannotBeOpened) {
  for (const char* id : {R"("42")", "42.0"}) {
    TestLms lms;
    SmallSite site(test::unix_time_now());
    site.serve(lms);
    // Replaces SmallSite's enrolled-course reply for this run, splicing the id text into the JSON.
    lms.on_function("core_enrol_get_users_courses",
                    Reply::json_text(std::string(R"([{"id": )") + id + R"(, "fullname": "Odd", "visible": 1}])"));
    Json response = run_one(lms, course_request("c", 42));
    EXPECT_EQ("invalid request: course is not enrolled for this account", response["error"]["message"]) << id;
  }
}

// The second view makes two fewer calls because its context comes from the cache; the
// enrolled-course list is fetched once across both views.
TEST(CourseViewEndToEnd, SecondViewTakesTheContextFromTheCache) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  std::vector<Json> responses = run_requests(lms, {course_request("a", 101), course_request("b", 101)});
  ASSERT_EQ(2u, responses.size());
  EXPECT_EQ(8, result_of(responses[0])["diagnostics"]["lms_call_count"]);
  EXPECT_EQ(6, result_of(responses[1])["diagnostics"]["lms_call_count"]);
  EXPECT_EQ(1u, lms.count_function("core_enrol_get_users_courses"));
}

// Two runs, each breaking one call, check that only the sections depending on that call fail.
TEST(CourseViewEndToEnd, FailedCallsBecomeSectionFailures) {
  {
    TestLms lms;
    SmallSite site(test::unix_time_now());
    site.serve(lms);
    // A 503 for the contents of course 101 fails announcements and resources with the same message
    // and code, and forum discussions are then never asked for.
    lms.on(Match::for_function("core_course_get_contents").param("courseid", "101"), Reply::with_status(503));
    Json payload = result_of(run_one(lms, course_request("c", 101)));
    EXPECT_EQ(Json::array({"Course content: LMS service unavailable"}), payload["failures"]);
    const Json failed = section_result("failed", "Course content: LMS service unavailable", "service_unavailable");
    EXPECT_EQ(failed, payload["section_results"]["announcements"]);
    EXPECT_EQ(failed, payload["section_results"]["resources"]);
    EXPECT_EQ(Json::array(), payload["announcements"]);
    EXPECT_EQ(Json::array(), payload["resources"]);
    EXPECT_EQ(0u, lms.count_function("mod_forum_get_forum_discussions_paginated"));
    // Grades do not depend on the contents call, so they still succeed.
    EXPECT_EQ("success", payload["section_results"]["grades"]["status"]);
  }
  {
    TestLms lms;
    SmallSite site(test::unix_time_now());
    site.serve(lms);
    // An invalid-parameter error reply for assignments gives exactly one failure. find returning 0
    // checks that its message starts with the fixed prefix.
    lms.on_function("mod_assign_get_assignments", Reply::sample("rest_error_invalidparameter"));
    Json payload = result_of(run_one(lms, course_request("c", 101)));
    ASSERT_EQ(1u, payload["failures"].size());
    EXPECT_EQ(0u, payload["failures"][0].get<std::string>().find("Assignments: invalid Moodle response: "));
    EXPECT_EQ("failed", payload["section_results"]["assignments"]["status"]);
    // No submission status calls follow a failed assignments call. The support flag still stays
    // true, since it follows the site's function list rather than this view's outcome.
    EXPECT_EQ(0u, lms.count_function("mod_assign_get_submission_status"));
    EXPECT_TRUE(payload["supported"]["submission_status"]);
  }
}

// Site info lists only three functions. Assignments and announcements lose support because their
// fetch functions are absent. submission_status turns false even though its function is listed, so
// it also needs assignment support.
TEST(CourseViewEndToEnd, SupportFlagsGateTheCalls) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  Json functions = Json::array();
  for (const char* name : {"mod_assign_get_submission_status", "core_course_get_contents",
                           "gradereport_user_get_grade_items"}) {
    functions.push_back({{"name", name}});
  }
  lms.on_function("core_webservice_get_site_info", Reply::json({{"userid", 2187}, {"functions", functions}}));
  Json payload = result_of(run_one(lms, course_request("c", 101)));
  EXPECT_EQ(Json({{"announcements", false},
                  {"assignments", false},
                  {"grades", true},
                  {"resources", true},
                  {"submission_status", false}}),
            payload["supported"]);
  // Unsupported sections report status unsupported with null error and code, and their calls are
  // never made.
  EXPECT_EQ(section_result("unsupported"), payload["section_results"]["assignments"]);
  EXPECT_EQ(section_result("unsupported"), payload["section_results"]["announcements"]);
  EXPECT_EQ(0u, lms.count_function("mod_assign_get_assignments"));
  EXPECT_EQ(0u, lms.count_function("mod_assign_get_submission_status"));
  EXPECT_EQ(0u, lms.count_function("mod_forum_get_forum_discussions_paginated"));
  // Resources still come through, since core_course_get_contents is listed.
  EXPECT_EQ(1u, payload["resources"].size());
  EXPECT_EQ(Json::array(), payload["announcements"]);
}

// Fourteen assignments due hourly from five days before t1, with each status reply delayed 20 ms,
// use up all twelve LMS attempts before grades or contents are reached.
TEST(CourseViewEndToEnd, TwelveActionableAssignmentsUseUpTheBudget) {
  TestLms lms;
  SmallSite site(test::unix_time_now());
  site.serve(lms);
  Json assignments = Json::array();
  for (int i = 0; i < 14; ++i) {
    assignments.push_back({{"id", 6000 + i}, {"cmid", 9600 + i}, {"name", "Set " + std::to_string(i)},
                           {"duedate", site.t1 - 5 * 86400 + i * 3600}});
  }
  lms.on_function("mod_assign_get_assignments",
                  Reply::json({{"courses", {{{"id", 101}, {"fullname", "Introduction to Biology"}, {"assignments", assignments}}}}}));
  lms.on_function("mod_assign_get_submission_status",
                  Reply::json({{"lastattempt", {{"submission", {{"status", "submitted"}}}}}}).after(std::chrono::milliseconds(20)));
  Json payload = result_of(run_one(lms, course_request("c", 101)));
  // Context 2, assignments 1, then 9 of the 12 status calls take the rest of the 12 attempts.
  EXPECT_EQ(12, payload["diagnostics"]["lms_call_count"]);
  EXPECT_EQ(9u, lms.count_function("mod_assign_get_submission_status"));
  EXPECT_EQ(0u, lms.count_function("gradereport_user_get_grade_items"));
  EXPECT_EQ(0u, lms.count_function("core_course_get_contents"));
  // The three unanswered status calls merge into one failure line with an occurrence count. Grades
  // and contents, never called, are reported as timed out too.
  EXPECT_EQ(Json::array({"Course content: request timed out", "Grades: request timed out",
                         "Submission status: request timed out (3 occurrences)"}),
            payload["failures"]);
  // Every section fails with code timeout. This includes announcements and resources, which depend
  // on the unreached contents call.
  for (const char* section : COURSE_SECTIONS) {
    EXPECT_EQ("failed", payload["section_results"][section]["status"]) << section;
    EXPECT_EQ("timeout", payload["section_results"][section]["error_code"]) << section;
  }
  std::size_t with_status = 0;
  for (const Json& item : payload["assignments"]) with_status += item.contains("submission_status");
  EXPECT_EQ(9u, with_status);
  // However many status calls are pending, no more than four run at once.
  EXPECT_LE(lms.max_in_flight(), 4u);
  // With no grade items fetched, the course summary gets no published_total.
  EXPECT_FALSE(payload["course"].contains("published_total"));
}

// A realistic site with 150 ms replies and eight assignments in course 101 must keep exactly four
// status calls in flight and finish with no failures.
TEST(CourseViewEndToEnd, StatusStageKeepsFourCallsInFlight) {
  TestLms lms;
  const RealisticSite site = RealisticSite::build(test::unix_time_now());
  site.serve(lms, std::chrono::milliseconds(150));
  // Six actionable assignments and two far from now, all moved to course 101.
  Json chosen = Json::array();
  std::size_t actionable = 0;
  std::size_t distant = 0;
  for (const Json& course : site.assignments["courses"]) {
    for (Json assignment : course["assignments"]) {
      const std::int64_t offset = assignment["duedate"].get<std::int64_t>() - site.now;
      const bool near = offset > -6 * 86400 && offset < 6 * 86400;
      // Near means due within six days either side, and the first six near ones are kept. A far
      // one is skipped if it lies within eight days or once two are kept. Because ||
      // short-circuits, distant counts only assignments beyond eight days: a third one due nine
      // days out is dropped.
      if (near ? actionable++ >= 6 : (offset > -8 * 86400 && offset < 8 * 86400) || distant++ >= 2) continue;
      // Moves each chosen assignment into course 101, so one view covers all eight.
      assignment["course"] = 101;
      chosen.push_back(assignment);
    }
  }
  ASSERT_EQ(8u, chosen.size());
  lms.on_function("mod_assign_get_assignments",
                  Reply::json({{"courses", {{{"id", 101}, {"fullname", "Introduction to Biology"}, {"assignments", chosen}}}}})
                      .after(std::chrono::milliseconds(150)));
  // The first view caches the context, so the second has attempts for every call.
  std::vector<Json> responses = run_requests(lms, {course_request("warm", 104), course_request("c", 101)});
  ASSERT_EQ(2u, responses.size());
  Json payload = result_of(responses[1]);
  EXPECT_EQ(Json::array(), payload["failures"]);
  EXPECT_EQ(11, payload["diagnostics"]["lms_call_count"]);
  // Exactly four, not merely at most four, shows the status stage really overlaps its calls.
  EXPECT_EQ(4u, lms.max_in_flight());
  std::size_t with_status = 0;
  for (const Json& item : payload["assignments"]) with_status += item.contains("submission_status");
  // Only the six near assignments get a submission status.
  EXPECT_EQ(6u, with_status);
  EXPECT_EQ(4u, payload["resources"].size());
  EXPECT_EQ(6u, payload["announcements"].size());
}

// On the moodle5 series with restricted modules added, a course without assignments reads
// announcements through one mod_forum_get_forum_discussions call per open forum, and lists only
// resources the student can open.
TEST(CourseViewEndToEnd, Moodle5CourseReadsItsOpenForumsAndListsOnlyOpenResources) {
  TestLms lms;
  RealisticSite site = RealisticSite::build(test::unix_time_now(), 0, test::MoodleSeries::moodle5);
  site.add_restricted_modules();
  site.serve(lms);
  // No assignments, so that the budget reaches the forums.
  lms.on_function("mod_assign_get_assignments", Reply::json({{"courses", Json::array()}, {"warnings", Json::array()}}));
  const std::int64_t course_id = site.visible_course_ids().front();
  Json payload = result_of(run_one(lms, course_request("c", course_id)));

  EXPECT_EQ(Json::array(), payload["failures"]);
  EXPECT_TRUE(payload["supported"]["announcements"]);
  EXPECT_EQ(section_result("success"), payload["section_results"]["announcements"]);
  // The two open forums are read with the current function; the restricted one is not asked.
  std::vector<std::string> forums;
  for (const auto& exchange : lms.exchanges()) {
    // param returns an optional; each recorded forum call is expected to carry forumid.
    if (exchange.function() == "mod_forum_get_forum_discussions") forums.push_back(*exchange.param("forumid"));
  }
  std::vector<std::string> open_forums;
  std::vector<std::string> links;
  // Expected forum ids and discussion links, in forum order, built from the site's own data.
  for (std::int64_t instance : test::forum_instances(course_id)) {
    open_forums.push_back(std::to_string(instance));
    for (const Json& discussion : site.discussions.at(instance)["discussions"]) {
      // dump writes the discussion id as JSON text, plain digits for an integer.
      links.push_back("/mod/forum/discuss.php?d=" + discussion["discussion"].dump());
    }
  }
  EXPECT_EQ(open_forums, forums);
  EXPECT_EQ(0u, lms.count_function("mod_forum_get_forum_discussions_paginated"));
  // Each announcement on its own discussion's page, in forum order as Moodle sent them.
  std::vector<std::string> destinations;
  for (const Json& item : payload["announcements"]) destinations.push_back(item["destination"].get<std::string>());
  EXPECT_EQ(links, destinations);
  // The file, page, link and folder of the course; not the file the student cannot open.
  std::vector<std::string> resource_ids = view_test::ids_of(payload["resources"]);
  // Compared as an ordered list, so resource order is part of the expectation.
  EXPECT_EQ((std::vector<std::string>{std::to_string(course_id * 100 + 4), std::to_string(course_id * 100 + 5),
                                      std::to_string(course_id * 100 + 6), std::to_string(course_id * 100 + 7)}),
            resource_ids);
}

TEST(CourseViewEndToEnd, AnnouncementsPastTheListTargetFitAsTheWholeList) {
  // One forum answers with more discussions than the list can keep. With many
  // of them, or long messages, the whole list is larger than the payload
  // limit, so that the grades, fitted first, are all dropped for it before it
  // is trimmed.
  struct Case {
    const char* name;
    std::size_t discussions;
    std::size_t message_chars;
    std::size_t kept_announcements;
    std::size_t kept_grades;
  };
  // Each case fixes how many announcements and grades survive fitting; only the first case keeps
  // any grades.
  const Case cases[] = {
      {"a list past its target only", 2'000, 0, 633, 4},
      {"tiny discussions", 40'000, 0, 714, 0},
      {"long messages", 900, 2'100, 69, 0},
  };
  for (const Case& c : cases) {
    TestLms lms;
    RealisticSite site = RealisticSite::build(test::unix_time_now());
    const std::int64_t course_id = site.visible_course_ids().front();
    Json& discussions = site.discussions.at(test::forum_instances(course_id).front())["discussions"];
    discussions = Json::array();
    for (std::size_t i = 0; i < c.discussions; ++i) {
      Json discussion = {{"id", 100'000 + i}};
      if (c.message_chars > 0) discussion["message"] = std::string(c.message_chars, 'm');
      discussions.push_back(std::move(discussion));
    }
    site.serve(lms);
    // No assignments, so that the budget reaches the forums.
    lms.on_function("mod_assign_get_assignments", Reply::json({{"courses", Json::array()}, {"warnings", Json::array()}}));
    Json payload = result_of(run_one(lms, course_request("c", course_id)));

    EXPECT_EQ(c.kept_announcements, payload["announcements"].size()) << c.name;
    // Trimming keeps the head of the list, so the first discussion sent, id 100000, stays first.
    EXPECT_EQ(100'000, payload["announcements"][0]["id"]) << c.name;
    const Json& announcements = payload["section_results"]["announcements"];
    EXPECT_EQ("partial", announcements["status"]) << c.name;
    EXPECT_EQ(true, announcements["truncated"]) << c.name;
    // available_count reports every discussion the forum sent, not the number kept.
    EXPECT_EQ(c.discussions, announcements["available_count"]) << c.name;
    EXPECT_EQ(c.kept_grades, payload["grades"].size()) << c.name;
    // Grades are expected to be truncated exactly in the cases that keep none.
    EXPECT_EQ(c.kept_grades == 0, payload["section_results"]["grades"]["truncated"]) << c.name;
  }
}

// An item of itemtype course is the course total. It fills published_total and is never listed
// among the grades.
TEST(CourseViewEndToEnd, GradeReportTotalRules) {
  struct Case {
    const char* name;
    Json items;
    Json published_total;  // discarded value when absent
    bool has_total;
    std::size_t grades;
  };
  const Json mod = {{"id", 1}, {"itemname", "Quiz"}, {"itemtype", "mod"}, {"gradeformatted", "7.00"}};
  // A "-" total still sets published_total, to null; without a course item the key is absent; with
  // two totals the first, 81.25, wins. In each case only the Quiz item is listed.
  const std::vector<Case> cases = {
      {"null total", Json::array({mod, {{"id", 2}, {"itemtype", "course"}, {"gradeformatted", "-"}}}), nullptr, true, 1},
      {"no total", Json::array({mod}), nullptr, false, 1},
      {"two totals",
       Json::array({{{"id", 2}, {"itemtype", "course"}, {"gradeformatted", "81.25"}},
                    mod,
                    {{"id", 3}, {"itemtype", "course"}, {"gradeformatted", "99.00"}}}),
       "81.25", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLms lms;
    SmallSite site(test::unix_time_now());
    site.serve(lms);
    lms.on(Match::for_function("gradereport_user_get_grade_items").param("courseid", "101"),
           Reply::json({{"usergrades", {{{"courseid", 101}, {"gradeitems", c.items}}}}}));
    Json payload = result_of(run_one(lms, course_request("c", 101)));
    EXPECT_EQ(c.has_total, payload["course"].contains("published_total"));
    if (c.has_total) {
      EXPECT_EQ(c.published_total, payload["course"]["published_total"]);
    }
    EXPECT_EQ(c.grades, payload["grades"].size());
    // is_total stays false on every listed grade, because totals are taken out.
    for (const Json& grade : payload["grades"]) EXPECT_FALSE(grade["is_total"]);
  }
}

}  // namespace
}  // namespace orvo
