/*
 * Builds a fake Moodle site whose replies come from sample replies, with their times shifted so
 * that the sample's SAMPLE_NOW becomes `now`. build() derives extra courses, assignments,
 * submission statuses, calendar events, notifications, contents, grades and forum discussions,
 * keeping ids consistent across them. serve() registers these replies with a TestLms, either for a
 * whole function or for a given id parameter. add_restricted_modules and withdraw_function change
 * a built site, and they must be called before serve() if the served replies are to reflect the
 * change.
 */
#include "support/realistic_site.hpp"

#include <algorithm>
#include <string>

namespace orvo::test {
namespace {

constexpr std::int64_t DAY = 86'400;
constexpr std::int64_t ASSIGNMENT_SPREAD_DAYS = 10;
constexpr std::int64_t CALENDAR_WINDOW = 7 * DAY;
constexpr std::size_t CALENDAR_LIMIT = 30;
constexpr std::int64_t FIRST_ASSIGNMENT_ID = 7000;
constexpr std::int64_t FIRST_ASSIGNMENT_CMID = 9000;
constexpr std::int64_t FIRST_EXTRA_COURSE_ID = 300;
constexpr std::string_view PAGINATED_FORUM_FUNCTION = "mod_forum_get_forum_discussions_paginated";
constexpr std::string_view FORUM_FUNCTION = "mod_forum_get_forum_discussions";
const std::string ORIGIN = "https://lms.quorin.example";

Json shifted_sample(std::string_view name, std::int64_t now) {
  Json value = sample_reply(name);
  // The shift is `now - SAMPLE_NOW` seconds, applied to the whole value by shift_times.
  shift_times(value, now - SAMPLE_NOW);
  return value;
}

std::string text_of(const Json& record, std::string_view key) {
  auto found = record.find(key);
  // A missing key or a value that is not a string gives an empty string.
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json module_link(std::string_view modname, std::int64_t id) {
  return ORIGIN + "/mod/" + std::string(modname) + "/view.php?id=" + std::to_string(id);
}

// Makes the modules of `sections` the course's own: ids numbered on from
// `serial`, links to them, forum instances taken in turn from `forums`.
void own_modules(Json& sections, const Json& course, std::int64_t serial, const std::vector<std::int64_t>& forums) {
  const std::int64_t course_id = course["id"].get<std::int64_t>();
  std::size_t forum_index = 0;
  for (Json& section : sections) {
    for (Json& module : section["modules"]) {
      const std::string modname = text_of(module, "modname");
      // Module ids are the course id times 100 plus a running serial, so course 42 gets 4201, 4202
      // and so on.
      const std::int64_t id = course_id * 100 + (++serial);
      module["id"] = id;
      if (module.contains("url")) module["url"] = module_link(modname, id);
      // Forum modules take instances in order, and at() throws if there are more forum modules
      // than instances given.
      if (modname == "forum") module["instance"] = forums.at(forum_index++);
      module["name"] = text_of(course, "shortname") + " " + text_of(module, "name");
    }
  }
}

std::size_t module_count(const Json& sections) {
  std::size_t count = 0;
  for (const Json& section : sections) count += section["modules"].size();
  return count;
}

Json course_contents(const Json& course, const Json& sample) {
  Json contents = sample;
  own_modules(contents, course, 0, forum_instances(course["id"].get<std::int64_t>()));
  return contents;
}

Json forum_discussions(std::int64_t instance, const Json& course, std::int64_t now, const Json& sample) {
  Json reply = sample;
  std::int64_t serial = 0;
  for (Json& discussion : reply["discussions"]) {
    ++serial;
    // As on Moodle, the first post's id differs from the discussion's.
    discussion["id"] = instance * 10 + serial;
    discussion["discussion"] = instance * 100 + serial;
    discussion["subject"] = text_of(course, "shortname") + ": " + text_of(discussion, "subject");
    discussion["name"] = discussion["subject"];
    // Interleave the courses' announcements in time.
    std::int64_t modified = now - (instance % 97) * 3'600 - serial * 5 * 3'600;
    discussion["timemodified"] = modified;
    discussion["created"] = modified;
    discussion["modified"] = modified;
  }
  return reply;
}

Json grade_report(const Json& course, const Json& sample) {
  const std::int64_t course_id = course["id"].get<std::int64_t>();
  Json reply = sample;
  Json& user = reply["usergrades"][0];
  user["courseid"] = course_id;
  std::int64_t serial = 0;
  for (Json& item : user["gradeitems"]) {
    item["id"] = course_id * 100 + (++serial);
    if (item["itemname"].is_string()) {
      item["itemname"] = text_of(course, "shortname") + " " + item["itemname"].get<std::string>();
    }
    if (text_of(item, "itemtype") == "course") {
      // The course total is 60 plus the course id modulo 40, with ".50" appended, so course 42
      // shows "62.50" and every value lies between 60.50 and 99.50.
      item["gradeformatted"] = std::to_string(60 + course_id % 40) + ".50";
    }
  }
  return reply;
}

}  // namespace

std::int64_t unix_time_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<std::int64_t> forum_instances(std::int64_t course_id) {
  // Each course has its own block of ten ids, so course 42 gets forums 10421 and 10422 and
  // restricted forum 10423.
  return {10'000 + course_id * 10 + 1, 10'000 + course_id * 10 + 2};
}

std::int64_t restricted_forum_instance(std::int64_t course_id) { return 10'000 + course_id * 10 + 3; }

RealisticSite RealisticSite::build(std::int64_t now, std::size_t extra_courses, MoodleSeries series) {
  RealisticSite site;
  site.now = now;
  // The sample is a 5.x site, which no longer offers the paginated forum discussions.
  site.site_info = shifted_sample("core_webservice_get_site_info", now);
  site.forum_function = FORUM_FUNCTION;
  // The Moodle 4 series adds the paginated function back to the advertised functions and uses it
  // for the forum routes.
  if (series == MoodleSeries::moodle4) {
    site.site_info["functions"].push_back({{"name", PAGINATED_FORUM_FUNCTION}, {"version", "2024100700"}});
    site.site_info["release"] = "4.5.3 (Build: 20250317)";
    site.forum_function = PAGINATED_FORUM_FUNCTION;
  }

  site.courses = shifted_sample("core_enrol_get_users_courses", now);
  // The first course is copied rather than referenced, because pushing onto site.courses below
  // could invalidate a reference into it.
  const Json first_course = site.courses[0];
  for (std::size_t i = 0; i < extra_courses; ++i) {
    Json course = first_course;
    // Extra courses are numbered 300, 301 and so on.
    const std::int64_t id = FIRST_EXTRA_COURSE_ID + static_cast<std::int64_t>(i);
    course["id"] = id;
    course["shortname"] = "ELEC-" + std::to_string(id);
    course["fullname"] = "Elective " + std::to_string(id);
    course["displayname"] = course["fullname"];
    course["idnumber"] = "2026-FA-ELEC-" + std::to_string(id);
    site.courses.push_back(course);
  }
  std::vector<Json> visible;
  for (const Json& course : site.courses) {
    if (course["visible"] != 0) visible.push_back(course);
  }

  // Assignments: two per visible course, due from 10 days ago to 10 days ahead.
  const Json assignment_template = sample_reply("mod_assign_get_assignments")["courses"][0]["assignments"][0];
  const std::size_t assignment_count = 2 * visible.size();
  site.assignments = {{"courses", Json::array()}, {"warnings", Json::array()}};
  std::vector<Json> per_course(visible.size(), Json::array());
  std::vector<Json> events;
  const std::int64_t spread = 2 * ASSIGNMENT_SPREAD_DAYS * DAY;
  for (std::size_t i = 0; i < assignment_count; ++i) {
    // Courses are taken in turn, so the number in the name is the round: the first pass gives
    // "problem set 1" and the second gives "problem set 2".
    const std::size_t course_index = i % visible.size();
    const Json& course = visible[course_index];
    // Due dates run evenly from 10 days ago to 10 days ahead. With 3 visible courses there are 6
    // assignments, so i = 3 gives now - 864000 + 1728000 * 3 / 5, which is now + 172800 (two days
    // ahead).
    const std::int64_t due = now - ASSIGNMENT_SPREAD_DAYS * DAY +
                             spread * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(assignment_count - 1);
    Json assignment = assignment_template;
    const std::int64_t id = FIRST_ASSIGNMENT_ID + static_cast<std::int64_t>(i);
    const std::int64_t cmid = FIRST_ASSIGNMENT_CMID + static_cast<std::int64_t>(i);
    assignment["id"] = id;
    assignment["cmid"] = cmid;
    assignment["course"] = course["id"];
    assignment["name"] = text_of(course, "shortname") + " problem set " + std::to_string(i / visible.size() + 1);
    assignment["duedate"] = due;
    assignment["allowsubmissionsfromdate"] = due - 14 * DAY;
    assignment["gradingduedate"] = due + 7 * DAY;
    assignment["timemodified"] = now - 20 * DAY;
    per_course[course_index].push_back(assignment);

    // Submission statuses cycle by i % 3: 0 keeps the plain sample, 1 uses the graded sample, and
    // 2 is marked "new".
    Json status = shifted_sample(i % 3 == 1 ? "mod_assign_get_submission_status__graded"
                                            : "mod_assign_get_submission_status",
                                 now);
    status["lastattempt"]["submission"]["assignment"] = id;
    if (i % 3 == 2) status["lastattempt"]["submission"]["status"] = "new";
    site.submission_statuses[id] = status;

    // Only assignments due between now and seven days ahead, both ends included, get a calendar
    // event.
    if (due >= now && due <= now + CALENDAR_WINDOW) {
      Json event = shifted_sample("core_calendar_get_action_events_by_timesort", now)["events"][0];
      event["id"] = 80'000 + static_cast<std::int64_t>(i);
      event["name"] = assignment["name"].get<std::string>() + " is due";
      event["activityname"] = assignment["name"];
      event["instance"] = id;
      event["timestart"] = due;
      event["timesort"] = due;
      // due - due % DAY rounds down to midnight UTC.
      event["timeusermidnight"] = due - due % DAY;
      event["course"]["id"] = course["id"];
      event["course"]["fullname"] = course["fullname"];
      event["course"]["shortname"] = course["shortname"];
      event["course"]["viewurl"] = ORIGIN + "/course/view.php?id=" + std::to_string(course["id"].get<std::int64_t>());
      event["url"] = module_link("assign", cmid);
      event["action"]["url"] = event["url"].get<std::string>() + "&action=editsubmission";
      events.push_back(event);
    }
  }
  for (std::size_t k = 0; k < visible.size(); ++k) {
    const Json& course = visible[k];
    site.assignments["courses"].push_back({{"id", course["id"]},
                                           {"fullname", course["fullname"]},
                                           {"shortname", course["shortname"]},
                                           {"timemodified", course["timemodified"]},
                                           {"assignments", per_course[k]}});
  }
  // The stable sort keeps generation order for equal timesort values, and the list is then cut to
  // 30 events.
  std::stable_sort(events.begin(), events.end(),
                   [](const Json& a, const Json& b) { return a["timesort"] < b["timesort"]; });
  if (events.size() > CALENDAR_LIMIT) events.resize(CALENDAR_LIMIT);
  site.calendar = {{"events", events}};
  if (!events.empty()) {
    // firstid and lastid are set only when there is at least one event.
    site.calendar["firstid"] = events.front()["id"];
    site.calendar["lastid"] = events.back()["id"];
  }

  // Notifications: the sample's four, and four more of the same kinds.
  site.notifications = shifted_sample("message_popup_get_popup_notifications", now);
  Json& records = site.notifications["notifications"];
  const std::size_t sample_count = records.size();
  for (std::size_t i = 0; i < sample_count; ++i) {
    Json copy = records[i];
    // Each copy gets an id 100 lower and a time 3 days earlier, and copies at odd positions are
    // marked read.
    copy["id"] = copy["id"].get<std::int64_t>() - 100;
    copy["timecreated"] = copy["timecreated"].get<std::int64_t>() - 3 * DAY;
    copy["read"] = i % 2 == 1;
    records.push_back(copy);
  }
  std::size_t unread = 0;
  // The unread count covers both the sample's records and the copies.
  for (const Json& record : records) unread += record["read"] == false ? 1 : 0;
  site.notifications["unreadcount"] = unread;
  site.conversations = shifted_sample("core_message_get_conversations", now);

  const Json contents_sample = shifted_sample("core_course_get_contents", now);
  const Json grades_sample = shifted_sample("gradereport_user_get_grade_items", now);
  const Json discussions_sample = shifted_sample(site.forum_function, now);
  // Contents, grades and discussions are built for every course, hidden ones included.
  for (const Json& course : site.courses) {
    const std::int64_t id = course["id"].get<std::int64_t>();
    site.contents[id] = course_contents(course, contents_sample);
    site.grades[id] = grade_report(course, grades_sample);
    for (std::int64_t instance : forum_instances(id)) {
      site.discussions[instance] = forum_discussions(instance, course, now, discussions_sample);
    }
  }
  return site;
}

void RealisticSite::serve(TestLms& lms, std::chrono::milliseconds delay) const {
  // Every reply is sent after the same delay.
  auto reply = [delay](const Json& value) { return Reply::json(value).after(delay); };
  lms.on_function("core_webservice_get_site_info", reply(site_info));
  lms.on_function("core_enrol_get_users_courses", reply(courses));
  lms.on_function("mod_assign_get_assignments", reply(assignments));
  lms.on_function("core_calendar_get_action_events_by_timesort", reply(calendar));
  lms.on_function("message_popup_get_popup_notifications", reply(notifications));
  lms.on_function("core_message_get_conversations", reply(conversations));
  // Anything not scripted below is a parameter Moodle would refuse.
  for (const std::string& function : std::vector<std::string>{"gradereport_user_get_grade_items", "core_course_get_contents",
                                                               forum_function, "mod_assign_get_submission_status"}) {
    // The function-wide replies use the invalid-parameter sample as their body.
    lms.on_function(function, reply(sample_reply("rest_error_invalidparameter")));
  }
  for (const auto& [id, value] : grades) {
    lms.on(Match::for_function("gradereport_user_get_grade_items").param("courseid", std::to_string(id)), reply(value));
  }
  for (const auto& [id, value] : contents) {
    lms.on(Match::for_function("core_course_get_contents").param("courseid", std::to_string(id)), reply(value));
  }
  for (const auto& [instance, value] : discussions) {
    lms.on(Match::for_function(forum_function).param("forumid", std::to_string(instance)), reply(value));
  }
  const Json require_login = {{"exception", "require_login_exception"},
                              {"errorcode", "requireloginerror"},
                              {"message", "Course or activity not accessible. (Not available)"}};
  // Restricted instances end in 3, so they never collide with the discussions registered just
  // above.
  for (std::int64_t instance : restricted_forums) {
    lms.on(Match::for_function(forum_function).param("forumid", std::to_string(instance)), reply(require_login));
  }
  for (const auto& [id, value] : submission_statuses) {
    lms.on(Match::for_function("mod_assign_get_submission_status").param("assignid", std::to_string(id)),
           reply(value));
  }
}

std::vector<std::int64_t> RealisticSite::visible_course_ids() const {
  std::vector<std::int64_t> ids;
  for (const Json& course : courses) {
    // A course counts as visible when its "visible" field is not 0, the same test build() uses.
    if (course["visible"] != 0) ids.push_back(course["id"].get<std::int64_t>());
  }
  return ids;
}

std::vector<std::pair<std::int64_t, std::int64_t>> RealisticSite::assignment_due_times() const {
  std::vector<std::pair<std::int64_t, std::int64_t>> result;
  for (const Json& course : assignments["courses"]) {
    for (const Json& assignment : course["assignments"]) {
      // The pairs are (assignment id, due date), in the order of the courses and assignments
      // within them.
      result.emplace_back(assignment["id"].get<std::int64_t>(), assignment["duedate"].get<std::int64_t>());
    }
  }
  return result;
}

void RealisticSite::add_restricted_modules() {
  const Json sample = shifted_sample("core_course_get_contents__restricted", now);
  for (const Json& course : courses) {
    const std::int64_t id = course["id"].get<std::int64_t>();
    // at() throws for a course with no contents, so this must run on a site made by build().
    Json& sections = contents.at(id);
    Json restricted = sample;
    // The serial starts after the course's existing modules, so restricted modules get ids that
    // follow them: after 12 modules, course 42 continues at 4213.
    own_modules(restricted, course, static_cast<std::int64_t>(module_count(sections)), {restricted_forum_instance(id)});
    for (Json& section : restricted) sections.push_back(std::move(section));
    restricted_forums.push_back(restricted_forum_instance(id));
  }
}

void RealisticSite::withdraw_function(std::string_view function) {
  // Every entry with that name is removed from the advertised functions; the routes in serve() are
  // unchanged.
  Json& functions = site_info["functions"];
  functions.erase(std::remove_if(functions.begin(), functions.end(),
                                 [function](const Json& entry) { return entry["name"] == function; }),
                  functions.end());
}

}  // namespace orvo::test
