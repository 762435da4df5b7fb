/*
 * Sets up a fake LMS with fixed replies, plus helpers for comparing the payloads built from it.
 * SmallSite derives three Unix times from the given now and uses them both in the replies
 * registered by serve and in the expected payloads built by expected, so one instance should serve
 * and build expectations. Per-course, per-assignment and per-forum calls are told apart by their
 * parameters. The clock-reading helpers replace a timestamp taken at run time with "@NOW", so that
 * comparisons do not depend on when the test runs.
 */
#pragma once
// A small site whose dashboard and course payloads the tests spell out in
// full: two visible courses and a hidden one, one calendar event, two
// assignments, two notifications (one unread), one conversation, one grade
// report with a course total, one forum with one discussion and one link.

#include <cstdint>
#include <string>
#include <string_view>

#include "assembly/view_e2e.hpp"
#include "support/test_lms.hpp"

namespace orvo::view_test {

struct SmallSite {
  std::int64_t t0;  // two hours ago
  std::int64_t t1;  // now: the event and the first assignment are due
  std::int64_t t2;  // in two days: the second assignment is due

  // The values are seconds: t0 = now - 7200, t1 = now and t2 = now + 172800.
  explicit SmallSite(std::int64_t now) : t0(now - 7200), t1(now), t2(now + 2 * 86400) {}

  // Every entry is an object with a name and a version. The non-paginated forum function is
  // absent, so only the paginated one can be chosen for announcements.
  static Json all_functions() {
    Json functions = Json::array();
    for (const char* name :
         {"core_webservice_get_site_info", "core_enrol_get_users_courses", "core_calendar_get_action_events_by_timesort",
          "message_popup_get_popup_notifications", "mod_assign_get_assignments", "core_message_get_conversations",
          "mod_assign_get_submission_status", "gradereport_user_get_grade_items", "core_course_get_contents",
          "mod_forum_get_forum_discussions_paginated"}) {
      functions.push_back({{"name", name}, {"version", "2024100700"}});
    }
    return functions;
  }

  // on_function answers a function whatever its parameters. Match::for_function(...).param narrows
  // a reply to one assignid, courseid or forumid, so each assignment, course or forum gets its own
  // reply.
  void serve(test::TestLms& lms) const {
    using test::Match;
    using test::Reply;
    lms.on_function("core_webservice_get_site_info",
                    Reply::json({{"sitename", "Northfield College Online"},
                                 {"fullname", "Maya Okafor"},
                                 {"userid", 2187},
                                 {"functions", all_functions()}}));
    // Course 192 has visible 0 and so is dropped from the course list; no grade or contents reply
    // is registered for it.
    lms.on_function("core_enrol_get_users_courses", Reply::json(Json::parse(R"([
      {"id": 101, "shortname": "BIO-110", "fullname": "Introduction to Biology", "visible": 1,
       "contacts": [{"id": 15, "fullname": "Dr. Lena Fischer"}]},
      {"id": 104, "shortname": "CHEM-101", "fullname": "General Chemistry I", "visible": 1},
      {"id": 192, "shortname": "ORIENT-26", "fullname": "New student orientation", "visible": 0}])")));
    // timestart and timesort are both t1, so the event falls due at the given now.
    lms.on_function("core_calendar_get_action_events_by_timesort",
                    Reply::json({{"events",
                                  {{{"id", 72001},
                                    {"name", "Lab report 4 is due"},
                                    {"courseid", 101},
                                    {"course", {{"id", 101}, {"fullname", "Introduction to Biology"}}},
                                    {"timestart", t1},
                                    {"timesort", t1},
                                    {"url", "https://lms.quorin.example/mod/assign/view.php?id=8801"}}}}}));
    // The times are spliced into raw JSON text with std::to_string, because this reply is parsed
    // from a string rather than built as Json. Both notifications are created at t0, and only the
    // first is unread.
    lms.on_function("message_popup_get_popup_notifications", Reply::json(Json::parse(R"({"notifications": [
      {"id": 91010, "useridto": 2187, "subject": "Assignment graded: Lab report 3",
       "smallmessage": "Your submission for Lab report 3 has been graded.",
       "contexturl": "https://lms.quorin.example/mod/assign/view.php?id=8799", "timecreated": )" +
                                                                                    std::to_string(t0) + R"(, "read": false},
      {"id": 91008, "useridto": 2187, "subject": "Forum digest", "smallmessage": "3 new posts",
       "contexturl": "https://lms.quorin.example/mod/forum/view.php?id=8791", "timecreated": )" +
                                                                                    std::to_string(t0) + R"(, "read": true}
      ], "unreadcount": 1})")));
    // The assignment ids 5501 and 5502 are the assignid values that the submission-status replies
    // below are keyed on.
    lms.on_function("mod_assign_get_assignments",
                    Reply::json({{"courses",
                                  {{{"id", 101},
                                    {"fullname", "Introduction to Biology"},
                                    {"shortname", "BIO-110"},
                                    {"assignments",
                                     {{{"id", 5501}, {"cmid", 8801}, {"course", 101}, {"name", "Lab report 4"}, {"duedate", t1}},
                                      {{"id", 5502},
                                       {"cmid", 8802},
                                       {"course", 101},
                                       {"name", "Reading reflection"},
                                       {"duedate", t2}}}}}}},
                                 {"warnings", Json::array()}}));
    lms.on(Match::for_function("mod_assign_get_submission_status").param("assignid", "5501"),
           Reply::json({{"lastattempt", {{"submission", {{"status", "submitted"}, {"assignment", 5501}}}}}}));
    lms.on(Match::for_function("mod_assign_get_submission_status").param("assignid", "5502"),
           Reply::json({{"lastattempt", {{"submission", {{"status", "new"}, {"assignment", 5502}}}}}}));
    // This message time is a fixed literal, not derived from now, so expected payloads must spell
    // it out as is.
    lms.on_function("core_message_get_conversations", Reply::json(Json::parse(R"({"conversations": [
      {"id": 4410, "name": "", "type": 1, "membercount": 2, "isread": false, "unreadcount": 1,
       "members": [{"id": 15, "fullname": "Dr. Lena Fischer"}],
       "messages": [{"id": 120877, "useridfrom": 15, "text": "<p>Yes, you can resubmit until Friday.</p>",
                     "timecreated": 1797244800}]}]})")));
    // The course total item has a null itemname and itemtype "course", unlike the module item
    // above it.
    lms.on(Match::for_function("gradereport_user_get_grade_items").param("courseid", "101"),
           Reply::json({{"usergrades",
                         {{{"courseid", 101},
                           {"userid", 2187},
                           {"gradeitems",
                            {{{"id", 9101},
                              {"itemname", "Lab report 3"},
                              {"itemtype", "mod"},
                              {"gradeformatted", "92.50"},
                              {"feedback", "<p>Excellent discussion of the error sources.</p>"},
                              {"gradedategraded", t0}},
                             {{"id", 9099}, {"itemname", nullptr}, {"itemtype", "course"}, {"gradeformatted", "81.25"}}}}}}},
                        {"warnings", Json::array()}}));
    // Course 104 is enrolled but has no grades, so its grade reply is an empty usergrades array.
    lms.on(Match::for_function("gradereport_user_get_grade_items").param("courseid", "104"),
           Reply::json({{"usergrades", Json::array()}, {"warnings", Json::array()}}));
    // The forum's instance 611 is the forumid served at the end of serve. The label module has no
    // url.
    lms.on(Match::for_function("core_course_get_contents").param("courseid", "101"), Reply::json(Json::parse(R"([
      {"id": 2001, "name": "General", "section": 0, "modules": [
        {"id": 8790, "url": "https://lms.quorin.example/mod/forum/view.php?id=8790", "name": "Announcements",
         "instance": 611, "modname": "forum"},
        {"id": 8792, "name": "Welcome", "instance": 301, "modname": "label"},
        {"id": 8797, "url": "https://lms.quorin.example/mod/url/view.php?id=8797", "name": "Enzyme simulation",
         "instance": 221, "modname": "url"}]}])")));
    // An empty contents array gives course 104 no modules.
    lms.on(Match::for_function("core_course_get_contents").param("courseid", "104"), Reply::json(Json::array()));
    // This reply is keyed on forumid 611, which matches the Announcements forum instance in course
    // 101's contents.
    lms.on(Match::for_function("mod_forum_get_forum_discussions_paginated").param("forumid", "611"),
           Reply::json({{"discussions",
                         {{{"id", 7741},
                           {"discussion", 3310},
                           {"subject", "Midterm room change"},
                           {"message", "<p>The midterm will be held in Hall B.</p>"},
                           {"timemodified", t0}}}},
                        {"warnings", Json::array()}}));
  }

  // Replaces "@T0", "@T1", "@T2" in an expected payload text by the RFC 3339 times.
  Json expected(std::string text) const {
    // Each mark is three characters long, so replace(at, 3, ...) swaps exactly the mark for the
    // time text.
    for (auto [mark, time] : {std::pair<const char*, std::int64_t>{"@T0", t0}, {"@T1", t1}, {"@T2", t2}}) {
      // Each search restarts from the start of the text. The loop still ends because the inserted
      // time text contains no "@", so it cannot form a new mark.
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, 3, rfc3339(time));
      }
    }
    return Json::parse(text);
  }
};

// Replaces a clock reading of the process (an RFC 3339 UTC text) by "@NOW";
// anything else is left for the comparison to show.
// A reading is "YYYY-MM-DDTHH:MM:SS", then an optional fraction of 1 to 9
// digits, then "Z" (written without <regex>, whose inlined code g++ 12 warns
// about in sanitizer builds).
inline bool is_clock_reading(std::string_view text) {
  // A 'd' in SHAPE stands for any digit, and every other character must match literally; SHAPE is
  // 19 characters long.
  constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:dd";
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // The text needs at least 20 characters ending in 'Z'. For example, "2024-03-02T01:00:00Z" is
  // exactly 20 long and leaves an empty fraction.
  if (text.size() < SHAPE.size() + 1 || text.back() != 'Z') return false;
  for (std::size_t i = 0; i < SHAPE.size(); ++i) {
    if (SHAPE[i] == 'd' ? !is_digit(text[i]) : text[i] != SHAPE[i]) return false;
  }
  // The fraction is whatever lies between the seconds and the final 'Z'.
  std::string_view fraction = text.substr(SHAPE.size(), text.size() - SHAPE.size() - 1);
  if (fraction.empty()) return true;
  // A fraction is a '.' followed by 1 to 9 digits, so its length is 2 to 10. ".5" passes, while a
  // lone "." or ten digits fail.
  if (fraction.front() != '.' || fraction.size() < 2 || fraction.size() > 10) return false;
  for (char c : fraction.substr(1)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Only a string that is an entire clock reading is replaced, in place. The function does not
// descend into arrays or objects, so callers must apply it to each value they want checked.
inline void mark_clock_reading(Json& value) {
  if (value.is_string() && is_clock_reading(value.get_ref<const std::string&>())) value = "@NOW";
}

}  // namespace orvo::view_test
