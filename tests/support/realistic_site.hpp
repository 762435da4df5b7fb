#pragma once
// A student's Moodle site built from the sample replies of tests/fixtures/moodle-replies,
// for end-to-end tests and benchmarks of the dashboard and course views:
//
//   auto site = orvo::test::RealisticSite::build(orvo::test::unix_time_now());
//   site.serve(lms);                       // every function the views call
//   site.serve(lms, std::chrono::milliseconds(50));   // each reply after 50 ms
//
// The student (user 2187) has the sample's 15 enrolled courses, the last one
// hidden (`visible` 0), plus `extra_courses` more. Every visible course has two
// assignments; all of them are due from 10 days ago to 10 days ahead, evenly
// spread, and the calendar lists those due within the coming 7 days (at most
// 30). Every course has two forums (announcements and a class discussion, each
// with three discussions), a label, a file, a page, a link, a folder, an
// assignment and a quiz in its contents, and a grade report with three
// activities, a category total and a course total. Notifications are read and
// unread (boolean `read`), and there are four conversations.
//
// A site of the 4.x series (the default) offers both forum discussions
// functions, a 5.x site only mod_forum_get_forum_discussions; `forum_function`
// is the one the views read forums with. `add_restricted_modules` adds the
// sample's section of modules the student cannot open yet to every course.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "support/test_lms.hpp"

namespace orvo::test {

std::int64_t unix_time_now();

// The Moodle release series a realistic site runs.
enum class MoodleSeries {
  moodle4,  // still offers mod_forum_get_forum_discussions_paginated
  moodle5,  // offers only its replacement, mod_forum_get_forum_discussions
};

struct RealisticSite {
  static RealisticSite build(std::int64_t now, std::size_t extra_courses = 0,
                             MoodleSeries series = MoodleSeries::moodle4);

  std::int64_t now = 0;
  Json site_info;      // core_webservice_get_site_info
  Json courses;        // core_enrol_get_users_courses
  Json assignments;    // mod_assign_get_assignments
  Json calendar;       // core_calendar_get_action_events_by_timesort
  Json notifications;  // message_popup_get_popup_notifications
  Json conversations;  // core_message_get_conversations
  std::map<std::int64_t, Json> grades;               // by course id
  std::map<std::int64_t, Json> contents;             // by course id
  std::map<std::int64_t, Json> discussions;          // by forum instance
  std::map<std::int64_t, Json> submission_statuses;  // by assignment id
  std::string forum_function;                        // the forum discussions function the views call
  std::vector<std::int64_t> restricted_forums;       // instances the student cannot open

  // Scripts every function on `lms`; each reply waits `delay` first.
  void serve(TestLms& lms, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) const;

  // Ids of the courses with `visible` other than 0, in enrolment order.
  std::vector<std::int64_t> visible_course_ids() const;
  // Ids of all assignments, in reply order, with their due times.
  std::vector<std::pair<std::int64_t, std::int64_t>> assignment_due_times() const;
  // Removes `function` from the site information's function list.
  void withdraw_function(std::string_view function);
  // Appends to every course's contents the sample section of a forum and a
  // file the student cannot open yet (`uservisible` false); Moodle refuses
  // their forum with `requireloginerror`.
  void add_restricted_modules();
};

// The forum instances of one course's contents (announcements forum first).
std::vector<std::int64_t> forum_instances(std::int64_t course_id);
// The instance of the forum `add_restricted_modules` adds to a course.
std::int64_t restricted_forum_instance(std::int64_t course_id);

}  // namespace orvo::test
