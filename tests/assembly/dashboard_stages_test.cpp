// The per-course and per-assignment stages, in process against a fake LMS.

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly/section_results.hpp"
#include "assembly/stage_fixture.hpp"
#include "assembly/view_e2e.hpp"
#include "support/realistic_site.hpp"

namespace orvo {
namespace {

using stage_test::Answer;
using stage_test::Call;
using stage_test::course;
using stage_test::Stage;

// Drives the dashboard's per-course and per-assignment stages against a scripted LMS. Each test
// builds a Stage from an answer function and runs a stage call through its client. It then checks
// the returned lists, the failure lines added to a shared vector and the calls the fake LMS
// recorded. Heavy-course selection keeps a cursor between selections made through the same client,
// so tests that reuse a stage depend on the order of their selections. Submission statuses, grades
// and content each make LMS calls per assignment, course or forum and cap what they keep; the
// tests pin those caps, the call order and how failures are reported.
constexpr std::int64_t DAY = 86400;
constexpr std::string_view PAGINATED_FORUM_FUNCTION = "mod_forum_get_forum_discussions_paginated";
constexpr std::string_view FORUM_FUNCTION = "mod_forum_get_forum_discussions";

// Answers every call with an empty JSON object and status 200, for tests where no call should
// matter or none should be made.
Answer no_answer(const Call&) { return {Json::object(), 200}; }

// Gives the course names in list order, so orderings can be compared as plain strings.
std::vector<std::string> names_of(const std::vector<Json>& courses) {
  std::vector<std::string> names;
  for (const Json& c : courses) names.push_back(c["name"].get<std::string>());
  return names;
}

std::int64_t now_seconds() { return test::unix_time_now(); }

// Builds an item of kind assignment whose id is kept exactly as given (integer, string, float or
// negative), so tests can probe id handling. The due second is written as RFC 3339.
Json assignment(Json id, std::int64_t due) {
  return {{"id", std::move(id)}, {"kind", "assignment"}, {"timestamp", view_test::rfc3339(due)}};
}

// --- heavy courses ---------------------------------------------------------

TEST(HeavyCourses, TwelveOrFewerAreTakenAsGivenAndLeaveTheCursorAlone) {
  Stage stage(no_answer);
  std::vector<Json> twelve;
  // Ids run from 12 down to 1, so an unchanged result shows that twelve or fewer courses are
  // neither sorted nor windowed.
  for (int i = 12; i >= 1; --i) twelve.push_back(course(i, "c" + std::to_string(i)));
  EXPECT_EQ(twelve, select_heavy_courses(*stage.client, CourseList(twelve)));
  // An empty list gives an empty selection and, like the twelve, leaves the cursor where it was.
  EXPECT_EQ(std::vector<Json>{}, select_heavy_courses(*stage.client, CourseList()));
  std::vector<Json> thirteen = twelve;
  thirteen.push_back(course(13, "c13"));
  // The cursor is still 0: the window starts at the smallest id.
  EXPECT_EQ("c1", select_heavy_courses(*stage.client, CourseList(thirteen))[0]["name"]);
}

TEST(HeavyCourses, SortsByIntegerIdWithUnusableIdsAsZeroKeepingTheirOrder) {
  Stage stage(no_answer);
  std::vector<Json> courses = {course(50, "50"),       course(-5, "-5"),   course(0, "zero"),
                               course("3", "string"), course(7, "seven"), course(7, "seven again"),
                               course(40, "40"),      course(30, "30"),   course(20, "20"),
                               course(10, "10"),      course(60, "60"),   course(70, "70")};
  Json missing = course(nullptr, "missing");
  missing.erase("id");
  // Inserted at index 5, the id-less course comes after "seven" in input order. Among the items
  // keyed zero it follows "zero" and "string", and the sort keeps that order.
  courses.insert(courses.begin() + 5, missing);
  ASSERT_EQ(13u, courses.size());
  // With 13 courses only twelve are kept, and the window starts at cursor 0, so the largest id,
  // 70, drops out.
  EXPECT_EQ((std::vector<std::string>{"-5", "zero", "string", "missing", "seven", "seven again", "10", "20", "30", "40",
                                      "50", "60"}),
            names_of(select_heavy_courses(*stage.client, CourseList(courses))));
}

TEST(HeavyCourses, WindowMovesOnByTwelveWithEverySelection) {
  Stage stage(no_answer);
  std::vector<Json> courses;
  // Thirteen courses with ids 100 to 112 are named by their sorted position, so a name shows the
  // index at which the window starts.
  for (int i = 0; i < 13; ++i) courses.push_back(course(100 + i, std::to_string(i)));
  std::vector<std::string> firsts;
  // The same client serves all four rounds, so each selection starts where the previous one left
  // the cursor. A window that runs past the end wraps around, which is why every round still gives
  // twelve distinct courses.
  for (int r = 0; r < 4; ++r) {
    std::vector<Json> heavy = select_heavy_courses(*stage.client, CourseList(courses));
    ASSERT_EQ(12u, heavy.size());
    std::set<std::string> distinct;
    for (const Json& c : heavy) distinct.insert(c["name"].get<std::string>());
    EXPECT_EQ(12u, distinct.size());
    firsts.push_back(heavy[0]["name"].get<std::string>());
  }
  // Cursor 0, 12, 24, 36 modulo 13.
  EXPECT_EQ((std::vector<std::string>{"0", "12", "11", "10"}), firsts);
}

// --- submission statuses ---------------------------------------------------

Answer status_by_id(const Call& call) {
  // Assignment 16 is refused with an access exception and 15 reports submitted. Any other id
  // reports "new", which the stage stores as not_submitted (see item 17 below).
  const std::string id = call.param("assignid");
  if (id == "16") return {test::sample_reply("rest_error_accessexception")};
  const char* status = id == "15" ? "submitted" : "new";
  return {{{"lastattempt", {{"submission", {{"status", status}}}}}}};
}

TEST(SubmissionStatuses, OnlyPositiveIntegerIdsAreFetchedAndKeysMatchAsText) {
  Stage stage(status_by_id);
  const std::int64_t now = now_seconds();
  // Ids 0, -3, 4.5 and the string "15" are not positive integers, and four omitted-id lines come
  // back. The integer 15 items and the string "15" share one key, which is fetched once. Item 17,
  // due two days ago, is still fetched.
  std::vector<Json> items = {assignment(0, now),         assignment(-3, now + DAY),     assignment(4.5, now + 2 * DAY),
                             assignment("15", now - DAY), assignment(15, now + 3 * DAY), assignment(15, now + 30 * DAY),
                             assignment(16, now),         assignment(17, now - 2 * DAY)};
  std::vector<std::string> failures;
  stage.run(apply_submission_statuses(*stage.client, view_test::TOKEN, items, failures));

  std::multiset<std::string> fetched;
  // A multiset, so a key fetched twice shows up as a duplicate instead of collapsing into one
  // entry.
  for (const Call& call : stage.lms->calls) fetched.insert(call.param("assignid"));
  EXPECT_EQ((std::multiset<std::string>{"15", "16", "17"}), fetched);
  std::multiset<std::string> lines(failures.begin(), failures.end());
  EXPECT_EQ(4u, lines.count("Submission status: invalid Moodle response: assignment omitted id"));
  // Five lines in all: the four omitted-id lines and the authentication failure from assignment
  // 16.
  EXPECT_EQ(5u, failures.size());
  EXPECT_EQ(1u, lines.count("Submission status: authentication failed: Access control exception"))
      << ::testing::PrintToString(failures);
  // Items 0, -3 and 4.5 and the failed 16 are untouched; every item keyed 15,
  // the string "15" and the one not actionable included, shares its status.
  for (std::size_t i : {0u, 1u, 2u, 6u}) EXPECT_FALSE(items[i].contains("submission_status")) << i;
  for (std::size_t i : {3u, 4u, 5u}) EXPECT_EQ("submitted", items[i]["submission_status"]) << i;
  EXPECT_EQ("not_submitted", items[7]["submission_status"]);
}

TEST(SubmissionStatuses, NothingActionableMeansNoCall) {
  Stage stage(status_by_id);
  const std::int64_t now = now_seconds();
  // One item is due in nine days and the other has a null timestamp; neither leads to a call, and
  // both items stay exactly as they were.
  std::vector<Json> items = {assignment(15, now + 9 * DAY), {{"id", 17}, {"timestamp", nullptr}}};
  const std::vector<Json> before = items;
  std::vector<std::string> failures;
  stage.run(apply_submission_statuses(*stage.client, view_test::TOKEN, items, failures));
  EXPECT_TRUE(stage.lms->calls.empty());
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(before, items);
}

TEST(SubmissionStatuses, AtMostTwelveEarliestAreFetchedFourAtATime) {
  Stage stage(status_by_id);
  const std::int64_t now = now_seconds();
  std::vector<Json> items;
  // Item i is due at now + 6 days - i hours, so later items are due earlier. Ids 108 to 119 are
  // therefore the twelve earliest, and 100 to 107 are never fetched.
  for (int i = 0; i < 20; ++i) items.push_back(assignment(100 + i, now + 6 * DAY - i * 3600));
  std::vector<std::string> failures;
  stage.run(apply_submission_statuses(*stage.client, view_test::TOKEN, items, failures));
  std::set<std::string> fetched;
  for (const Call& call : stage.lms->calls) fetched.insert(call.param("assignid"));
  std::set<std::string> earliest;
  for (int i = 8; i < 20; ++i) earliest.insert(std::to_string(100 + i));
  EXPECT_EQ(earliest, fetched);
  EXPECT_TRUE(failures.empty());
}

// --- grades ----------------------------------------------------------------

Answer grades_by_course(const Call& call) {
  // Course 2 is refused and every other course gets one mod item. Course 1 adds two course totals,
  // 81.25 first, and course 3 adds one total whose grade is "-".
  const std::string id = call.param("courseid");
  if (id == "2") return {test::sample_reply("rest_error_invalidparameter")};
  Json mod = {{"id", 1}, {"itemname", "Quiz"}, {"itemtype", "mod"}, {"gradeformatted", "7.00"}};
  Json items = Json::array({mod});
  if (id == "1") {
    items.push_back({{"id", 8}, {"itemtype", "course"}, {"gradeformatted", "81.25"}});
    items.push_back({{"id", 9}, {"itemtype", "course"}, {"gradeformatted", "99.00"}});
  }
  if (id == "3") items.push_back({{"id", 8}, {"itemtype", "course"}, {"gradeformatted", "-"}});
  return {{{"usergrades", {{{"courseid", 1}, {"gradeitems", items}}}}}};
}

TEST(DashboardGrades, CourseRowsTakeTheFirstTotalAndFeedbackLeavesTotalsOut) {
  Stage stage(grades_by_course);
  Json no_id = course(nullptr, "no id");
  no_id.erase("id");
  std::vector<Json> heavy = {course(1, "one"), course(2, "two"), course(3, "three"), course(4, "four"), no_id};
  std::vector<std::string> failures;
  GradeStage grades =
      stage.run(dashboard_grades(*stage.client, view_test::TOKEN, 2187, heavy, failures));

  // Rows keep the heavy order. Course 1 takes its first total. Course 2's failure and course 4's
  // lack of a total leave those rows as given. Course 3's "-" total becomes an explicit null.
  ASSERT_EQ(5u, grades.course_rows.size());
  EXPECT_EQ("81.25", grades.course_rows[0]["published_total"]);
  EXPECT_EQ(heavy[1], grades.course_rows[1]);
  EXPECT_TRUE(grades.course_rows[2]["published_total"].is_null());
  EXPECT_TRUE(grades.course_rows[2].contains("published_total"));
  EXPECT_EQ(heavy[3], grades.course_rows[3]);
  EXPECT_EQ(heavy[4], grades.course_rows[4]);
  // Four feedback items, one Quiz item from each reply that arrived: courses 1, 3 and 4 and the
  // id-less course. Course totals are not counted.
  EXPECT_EQ(4u, grades.grade_feedback.size());
  for (const Json& item : grades.grade_feedback.kept()) EXPECT_FALSE(item["is_total"]);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ(0u, failures[0].find("Grades: invalid Moodle response: "));
  std::vector<std::string> course_ids;
  // Calls follow the heavy order and each carries the user id 2187 that was passed in. The id-less
  // course is still asked for, as course 0.
  for (const Call& call : stage.lms->calls) {
    course_ids.push_back(call.param("courseid"));
    EXPECT_EQ("2187", call.param("userid"));
  }
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "0"}), course_ids);
}

// Reports far larger than the grade list can keep: each course's total comes
// after thousands of items, and repeated ids are left out before counting.
TEST(DashboardGrades, TotalsAfterTheListTargetStillReachTheCourseRows) {
  // Each reply holds 30,000 plain items, then a repeat of id 5, then a course total. Both courses'
  // totals therefore come long after the point where the feedback list stops keeping items.
  static constexpr int ITEMS = 30'000;
  Stage stage([](const Call& call) -> Answer {
    Json items = Json::array();
    for (int i = 0; i < ITEMS; ++i) items.push_back({{"id", i}});
    items.push_back({{"id", 5}});  // a repeated key
    items.push_back({{"id", ITEMS}, {"itemtype", "course"}, {"gradeformatted", "7" + call.param("courseid")}});
    return {{{"usergrades", {{{"gradeitems", items}}}}}};
  });
  std::vector<std::string> failures;
  GradeStage grades =
      stage.run(dashboard_grades(*stage.client, view_test::TOKEN, 2187, {course(1), course(2)}, failures));
  ASSERT_EQ(2u, grades.course_rows.size());
  EXPECT_EQ("71", grades.course_rows[0]["published_total"]);
  EXPECT_EQ("72", grades.course_rows[1]["published_total"]);
  // size() counts the distinct non-total items of both courses (2 × 30,000), while kept() holds
  // fewer than one course's worth. The first kept key shows that course 1's item 0 comes first.
  EXPECT_EQ(2u * ITEMS, grades.grade_feedback.size());
  EXPECT_LT(grades.grade_feedback.kept().size(), std::size_t{ITEMS});
  EXPECT_EQ("grade:1:0", grades.grade_feedback.kept().front()["entity_key"]);
  EXPECT_TRUE(failures.empty());
}

// --- content ---------------------------------------------------------------

std::int64_t unix_of(int year, int month, int day, int hour) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  return static_cast<std::int64_t>(timegm(&parts));
}

Json forum(Json instance, int id) {
  return {{"id", id}, {"modname", "forum"}, {"instance", std::move(instance)}, {"name", "Forum"}};
}

Json link_module(int id) {
  return {{"id", id}, {"modname", "url"}, {"name", "Link"},
          {"url", "https://lms.quorin.example/mod/url/view.php?id=" + std::to_string(id)}};
}

// Wraps the modules in a single section, the shape these fake contents replies take.
Json contents_of(std::vector<Json> modules) { return Json::array({{{"id", 1}, {"modules", std::move(modules)}}}); }

// Gives count discussions with consecutive ids starting at first_id, all modified at the same
// second.
Json discussions(int count, int first_id, std::int64_t time) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back({{"id", first_id + i}, {"subject", "d"}, {"timemodified", time}});
  return {{"discussions", list}};
}

// Offers the contents function and the paginated forum function, but not the non-paginated one.
std::set<std::string> all_offered() {
  return {"core_course_get_contents", "mod_forum_get_forum_discussions_paginated"};
}

TEST(DashboardContent, NothingIsFetchedWhenNeitherListIsWantedOrContentsAreNotOffered) {
  Stage stage(no_answer);
  std::vector<std::string> failures;
  std::vector<Json> heavy = {course(1)};
  // The two booleans ask for announcements and resources, in that order. With both false, nothing
  // is requested.
  auto none = stage.run(dashboard_content(*stage.client, view_test::TOKEN, heavy, all_offered(), false, false, failures));
  // Both lists are wanted, but the contents function is not offered, so no course contents are
  // read and therefore no forum is read either.
  auto unoffered = stage.run(dashboard_content(*stage.client, view_test::TOKEN, heavy,
                                                             {"mod_forum_get_forum_discussions_paginated"}, true, true,
                                                             failures));
  EXPECT_TRUE(stage.lms->calls.empty());
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(none.announcements.empty() && none.resources.empty());
  EXPECT_TRUE(unoffered.announcements.empty() && unoffered.resources.empty());
}

TEST(DashboardContent, FullListsStopTheExaminationOfLaterCourses) {
  Stage stage([](const Call& call) -> Answer {
    if (call.function == "core_course_get_contents") {
      if (call.param("courseid") == "2") return {test::sample_reply("rest_error_invalidparameter")};
      // Each course lists one forum and 35 links. A forum's 20 discussions fill the announcement
      // list, and 35 links are more than the 30 resources kept.
      std::vector<Json> modules = {forum(71, 700)};
      for (int i = 0; i < 35; ++i) modules.push_back(link_module(1000 + i));
      return {contents_of(modules)};
    }
    return {discussions(20, 1, 1'700'000'000)};
  });
  Json no_id = course(nullptr, "no id");
  no_id.erase("id");
  // The id-less course comes first and only gives a failure line. Course 1 then fills both lists,
  // so course 2's refused contents call is not reported.
  std::vector<Json> heavy = {no_id, course(1), course(2)};
  std::vector<std::string> failures;
  auto content = stage.run(dashboard_content(*stage.client, view_test::TOKEN, heavy, all_offered(), true, true, failures));
  EXPECT_EQ(20u, content.announcements.size());
  EXPECT_EQ(30u, content.resources.size());
  // The last resource is link 1029, the 30th of course 1's links counted from 1000.
  EXPECT_EQ(1029, content.resources.back()["id"]);
  // Course 2 was fetched, then dropped without a line; the course without an id never was.
  EXPECT_EQ(2u, stage.lms->count("core_course_get_contents"));
  EXPECT_EQ(std::vector<std::string>{"Course content: invalid Moodle response: course omitted id"}, failures);
}

TEST(DashboardContent, WithoutResourcesEveryFailedFetchGivesItsLine) {
  Stage stage([](const Call& call) -> Answer {
    if (call.function == "core_course_get_contents") {
      if (call.param("courseid") != "1") return {test::sample_reply("rest_error_invalidparameter")};
      return {contents_of({forum(71, 700)})};
    }
    return {discussions(20, 1, 1'700'000'000)};
  });
  std::vector<Json> heavy = {course(1), course(2), course(3)};
  std::vector<std::string> failures;
  // Only announcements are wanted. Course 1 fills them, yet courses 2 and 3 are still fetched and
  // each refusal adds its own line.
  auto content = stage.run(dashboard_content(*stage.client, view_test::TOKEN, heavy, all_offered(), true, false, failures));
  EXPECT_EQ(20u, content.announcements.size());
  EXPECT_TRUE(content.resources.empty());
  EXPECT_EQ(2u, failures.size());
}

TEST(DashboardContent, ForumCallsPastTheAttemptBudgetEachGiveAFailureLine) {
  // Every forum is refused; the stage's budget of 32 attempts runs out after
  // the 2 content calls and 30 forum calls, and each later forum call fails
  // at once without reaching the LMS.
  Stage stage([](const Call& call) -> Answer {
    if (call.function == "core_course_get_contents") {
      std::vector<Json> modules;
      // Forty forums and one link per course, with the link id set to 1000 plus the course id, so
      // each course adds exactly one resource.
      for (int i = 0; i < 40; ++i) modules.push_back(forum(100 + i, 700 + i));
      modules.push_back(link_module(1000 + std::stoi(call.param("courseid"))));
      return {contents_of(modules)};
    }
    return {test::sample_reply("rest_error_invalidparameter")};
  });
  std::vector<Json> heavy = {course(1), course(2)};
  std::vector<std::string> failures;
  auto content = stage.run(dashboard_content(*stage.client, view_test::TOKEN, heavy, all_offered(), true, true, failures));
  EXPECT_TRUE(content.announcements.empty());
  EXPECT_EQ(Json::array({1001, 1002}), Json::array({content.resources[0]["id"], content.resources[1]["id"]}));
  EXPECT_EQ(30u, stage.lms->count("mod_forum_get_forum_discussions_paginated"));
  // One line per forum module, 80 in all: the first 30 are the LMS refusals and the other 50 are
  // the timeouts after the budget runs out.
  ASSERT_EQ(80u, failures.size());
  EXPECT_EQ(failures[0], failures[29]);
  EXPECT_EQ("Announcements: request timed out", failures[30]);
  EXPECT_EQ(failures[30], failures[79]);
  // The lines are reported once per label, the first with the count of all.
  EXPECT_EQ(std::vector<std::string>{failures[0] + " (80 occurrences)"}, aggregate_failures(failures));
}

TEST(DashboardContent, AnnouncementsComeNewestFirstWithUntimedOnesLast) {
  // The two March discussions come from different forums and tie, so they keep forum order (1
  // before 4). The February one follows, and discussion 2 has no time and goes last.
  const std::int64_t march = unix_of(2026, 3, 1, 10);
  const std::int64_t february = unix_of(2026, 2, 28, 9);
  Stage stage([&](const Call& call) -> Answer {
    if (call.function == "core_course_get_contents") return {contents_of({forum(71, 700), forum(72, 701)})};
    if (call.param("forumid") == "71") {
      return {{{"discussions", {{{"id", 1}, {"timemodified", march}}, {{"id", 2}}, {{"id", 3}, {"timemodified", february}}}}}};
    }
    return {{{"discussions", {{{"id", 4}, {"timemodified", march}}}}}};
  });
  std::vector<std::string> failures;
  std::vector<Json> heavy = {course(1)};
  auto content = stage.run(dashboard_content(*stage.client, view_test::TOKEN, heavy, all_offered(), true, false, failures));
  EXPECT_EQ((std::vector<std::string>{"1", "4", "3", "2"}), view_test::ids_of(Json(content.announcements)));
  EXPECT_EQ("2026-03-01T10:00:00Z", content.announcements[0]["timestamp"]);
}

TEST(ForumAnnouncements, AsksEachForumForWhatIsStillMissingAndSkipsUnusableInstances) {
  Stage stage([](const Call& call) -> Answer {
    // Forum 1 gives 7 discussions, forum 2 is refused, forum 3 gives 13, and any other forum gives
    // 25.
    const std::string forum_id = call.param("forumid");
    if (forum_id == "1") return {discussions(7, 100, 1'700'000'000)};
    if (forum_id == "2") return {test::sample_reply("rest_error_invalidparameter")};
    if (forum_id == "3") return {discussions(13, 200, 1'700'000'000)};
    return {discussions(25, 300, 1'700'000'000)};
  });
  Json missing = forum(nullptr, 704);
  missing.erase("instance");
  // Instance 2 appears as "2", 2.0 and 2, and one module has no instance. Only one call for forum
  // 2 is made, and the missing instance gives neither a call nor a line.
  Json contents = contents_of({forum(1, 701), missing, forum("2", 702), forum(2.0, 703), forum(2, 705), forum(3, 706),
                               forum(4, 707)});
  std::vector<std::string> failures;
  std::size_t found = 0;
  // Counts each discussion passed to the callback and ignores its first argument.
  auto count = [&found](std::string_view, const Json&) { ++found; };
  stage.run(announcements_from_contents(*stage.client, view_test::TOKEN, json::to_text(contents),
                                        PAGINATED_FORUM_FUNCTION, failures, count));
  EXPECT_EQ(20u, found);
  std::vector<std::pair<std::string, std::string>> asked;
  for (const Call& call : stage.lms->calls) asked.emplace_back(call.param("forumid"), call.param("perpage"));
  // perpage is 20 minus what has been found so far: 20 at first, then 13 after forum 1's 7, and
  // still 13 after forum 2 fails. Forum 3's 13 bring the total to 20, so forum 4 is never asked.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"1", "20"}, {"2", "13"}, {"3", "13"}}), asked);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ(0u, failures[0].find("Announcements: "));

  // A forum answering more than asked gives all of them.
  Stage generous([](const Call&) -> Answer { return {discussions(25, 300, 1'700'000'000)}; });
  found = 0;
  generous.run(announcements_from_contents(*generous.client, view_test::TOKEN,
                                           json::to_text(contents_of({forum(9, 709)})), FORUM_FUNCTION, failures,
                                           count));
  EXPECT_EQ(25u, found);
}

// One capability case: the functions the site offers, the forum function expected, and the exact
// parameters of the first forum's call.
struct ForumFunctionCase {
  const char* name;
  std::set<std::string> offered;
  std::string function;                                  // empty: no forum is read
  // Compared as a set, so order is ignored, but every parameter must match and no extra one may
  // appear.
  std::set<std::pair<std::string, std::string>> params;  // of the first forum's call
};

TEST(ForumAnnouncements, EachForumIsReadWithTheFunctionTheSiteOffers) {
  const std::string contents_function = "core_course_get_contents";
  const std::vector<ForumFunctionCase> cases = {
      {"a 4.x site offers both: the paginated one as before",
       {contents_function, std::string(PAGINATED_FORUM_FUNCTION), std::string(FORUM_FUNCTION)},
       std::string(PAGINATED_FORUM_FUNCTION),
       {{"forumid", "611"}, {"page", "0"}, {"perpage", "20"}, {"sortby", "timemodified"}, {"sortdirection", "DESC"}}},
      {"a 5.x site offers only its replacement, newest activity first",
       {contents_function, std::string(FORUM_FUNCTION)},
       std::string(FORUM_FUNCTION),
       {{"forumid", "611"}, {"page", "0"}, {"perpage", "20"}, {"sortorder", "1"}}},
      {"neither", {contents_function}, "", {}},
  };
  for (const ForumFunctionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Moodle's contents (forums 611 and 612) and discussions (three per forum).
    Stage stage([](const Call& call) -> Answer {
      if (call.function == "core_course_get_contents") return {test::sample_reply("core_course_get_contents")};
      return {test::sample_reply(call.function)};
    });
    std::vector<std::string> failures;
    std::vector<Json> heavy = {course(1)};
    auto content = stage.run(dashboard_content(*stage.client, view_test::TOKEN, heavy, c.offered, true, true, failures));
    EXPECT_TRUE(failures.empty());
    std::vector<Call> forum_calls;
    for (const Call& call : stage.lms->calls)
      if (call.function != "core_course_get_contents") forum_calls.push_back(call);
    if (c.function.empty()) {
      EXPECT_TRUE(forum_calls.empty());
      EXPECT_TRUE(content.announcements.empty());
      continue;
    }
    // Forums 611 and 612 are both read. The second asks for 17, which is the 20 target less the
    // first forum's three.
    ASSERT_EQ(2u, forum_calls.size());
    for (const Call& call : forum_calls) EXPECT_EQ(c.function, call.function);
    const std::set<std::pair<std::string, std::string>> params(forum_calls[0].params.begin(),
                                                               forum_calls[0].params.end());
    EXPECT_EQ(c.params, params);
    EXPECT_EQ("612", forum_calls[1].param("forumid"));
    EXPECT_EQ("17", forum_calls[1].param("perpage"));
    // Six announcements, three from each forum.
    EXPECT_EQ(6u, content.announcements.size());
  }
}

}  // namespace
}  // namespace orvo
