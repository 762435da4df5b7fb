// First-stage replies far longer than their lists can keep, and course-view
// assignments just as long, through the orvo-core binary: what is kept,
// counted and marked truncated, pinned as the full lists give it.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly/small_site.hpp"
#include "assembly/view_e2e.hpp"
#include "support/realistic_site.hpp"

namespace orvo {
namespace {

using test::Reply;
using test::TestLms;
using namespace view_test;

// Sends whole requests to a small scripted site whose LMS replies are replaced with oversized
// ones. Each response is reduced to a compact digest (list lengths with first and last ids,
// section statuses and failures) and compared with a pinned JSON value. Each case builds a fresh
// TestLms and SmallSite, lets its script override some functions after the site is served, and
// sends one refresh or course request through run_one. The second test checks the other outcome:
// when course rows or assignment ids alone exceed the response limit, the whole response becomes
// an invalid_response error, and this comes after a fixed number of LMS exchanges.
constexpr const char* LINK = "https://lms.quorin.example/mod/assign/view.php?id=";

// What a fitted list shows: its length and the ids of its first and last items.
Json list_digest(const Json& list) {
  std::vector<std::string> ids = ids_of(list);
  // An empty list digests to [0], so its length is still shown even though there are no ids.
  if (ids.empty()) return Json::array({0});
  return Json::array({ids.size(), ids.front(), ids.back()});
}

// The status of each section result, "truncated" and its available count
// when it has them ("partial truncated 1500"), and its error when it has one.
Json results_digest(const Json& payload, std::initializer_list<const char*> sections) {
  Json results = Json::object();
  for (const char* section : sections) {
    const Json& result = payload["section_results"][section];
    std::string text = result["status"].get<std::string>();
    if (result["truncated"] == true) text += " truncated";
    if (!result["available_count"].is_null()) text += " " + result["available_count"].dump();
    // The error, when present, is appended as its JSON text, quotes included.
    if (!result["error"].is_null()) text += " " + result["error"].dump();
    results[section] = text;
  }
  return results;
}

// The submission statuses of a list's items that have one, by id.
Json statuses_of(const Json& list) {
  Json statuses = Json::object();
  for (const Json& item : list) {
    // The key is the id's JSON text, so an integer id 5501 gives the key "5501", while a string id
    // would keep its quotes.
    if (item.contains("submission_status")) statuses[item["id"].dump()] = item["submission_status"];
  }
  return statuses;
}

Json dashboard_digest(const Json& response) {
  const Json payload = result_of(response);
  const Json& lists = payload["sections"];
  Json upcoming = Json::object();
  // Maps each course row's id text to its upcoming_count.
  for (const Json& course : payload["courses"]) upcoming[course["id"].dump()] = course["upcoming_count"];
  Json ids = payload["assignment_ids"];
  return {{"due_soon", list_digest(lists["due_soon"])},
          {"schedule", list_digest(payload["schedule"])},
          {"next_up", ids_of(payload["next_up"])},
          {"upcoming", upcoming},
          {"notifications", list_digest(lists["notifications"])},
          {"messages", list_digest(lists["messages"])},
          {"new_assignments", list_digest(lists["new_assignments"])},
          {"statuses", statuses_of(lists["new_assignments"])},
          {"assignment_ids", ids.size()},
          {"first_ids", std::vector<Json>(ids.begin(), ids.begin() + std::min<std::size_t>(3, ids.size()))},
          {"results", results_digest(payload, {"due_soon", "schedule", "notifications", "messages", "assignments"})},
          {"failures", payload["failures"]}};
}

Json course_digest(const Json& response) {
  const Json payload = result_of(response);
  return {{"assignments", list_digest(payload["assignments"])},
          {"grades", list_digest(payload["grades"])},
          {"statuses", statuses_of(payload["assignments"])},
          {"results", results_digest(payload, {"assignments", "grades"})},
          {"failures", payload["failures"]}};
}

// `count` records made by `make(i)` under `key`.
Json records(const char* key, int count, const std::function<Json(int)>& make) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(make(i));
  return {{key, list}};
}

// Assignments of course 101: the small site's two (5501 shares its link with
// the calendar event), 5502 again, then `count` undated ones with long names.
Json many_assignments(const SmallSite& site, int count) {
  // 5502 appears twice, the second time with due date 0. The generated assignments have no duedate
  // field at all.
  Json list = Json::array({{{"id", 5501}, {"cmid", 8801}, {"name", "Lab report 4"}, {"duedate", site.t1}},
                           {{"id", 5502}, {"cmid", 8802}, {"name", "Reading reflection"}, {"duedate", site.t2}},
                           {{"id", 5502}, {"cmid", 8803}, {"name", "Reading reflection again"}, {"duedate", 0}}});
  for (int i = 0; i < count; ++i) {
    list.push_back({{"id", 60000 + i}, {"cmid", 70000 + i}, {"name", std::string(150, 'a')}});
  }
  return {{"courses", {{{"id", 101}, {"fullname", "Introduction to Biology"}, {"assignments", list}}}}};
}

// The script overrides replies after the small site is served; request builds the request; digest
// reduces the response; expected is that digest as JSON text.
struct HostileCase {
  const char* name;
  std::function<void(TestLms&, const SmallSite&)> script;
  std::function<Json(const SmallSite&)> request;
  std::function<Json(const Json&)> digest;
  const char* expected;
};

TEST(FirstStageEndToEnd, HostileRepliesGiveWhatTheirFullListsGive) {
  const HostileCase cases[] = {
      {"calendar over its list target, some events of a course not enrolled",
       [](TestLms& lms, const SmallSite& site) {
         lms.on_function("core_calendar_get_action_events_by_timesort",
                         Reply::json(records("events", 1500, [&](int i) {
                           return Json{{"id", 100000 + i},
                                       {"name", std::string(200, 'e')},
                                       {"courseid", i % 10 == 9 ? 999 : (i % 2 == 0 ? 101 : 104)},
                                       {"timestart", site.t1},
                                       {"url", LINK + std::to_string(50000 + i)}};
                         })));
       },
       [](const SmallSite&) { return refresh_request("r"); }, dashboard_digest,
       R"({"assignment_ids":2,"due_soon":[357,"100000","100356"],"failures":[],"first_ids":["5501","5502"],
          "messages":[1,"4410","4410"],"new_assignments":[2,"5501","5502"],"next_up":["100000","100001","100002"],
          "notifications":[1,"91010","91010"],
          "results":{"assignments":"success","due_soon":"partial truncated 1500","messages":"success",
                     "notifications":"success","schedule":"partial truncated 1500"},
          "schedule":[357,"100000","100356"],"statuses":{"5501":"submitted","5502":"not_submitted"},
          "upcoming":{"101":750,"104":600}})"},
      {"notifications, conversations and assignments over their list targets",
       [](TestLms& lms, const SmallSite& site) {
         lms.on_function("message_popup_get_popup_notifications",
                         Reply::json(records("notifications", 3000, [](int i) {
                           // Every third notification is marked read. The kept 633 run from 200001
                           // to 200949, and 633 is the number of ids in that range not divisible
                           // by 3: 949 less 316.
                           return Json{{"id", 200000 + i}, {"subject", std::string(100, 'n')}, {"read", i % 3 == 0}};
                         })));
         lms.on_function("core_message_get_conversations", Reply::json(records("conversations", 2000, [](int i) {
                           return Json{{"id", 300000 + i}, {"name", std::string(150, 'c')}};
                         })));
         lms.on_function("mod_assign_get_assignments", Reply::json(many_assignments(site, 2000)));
       },
       [](const SmallSite&) { return refresh_request("r"); }, dashboard_digest,
       R"({"assignment_ids":2003,"due_soon":[1,"72001","72001"],"failures":[],"first_ids":["5501","5502","5502"],
          "messages":[475,"300000","300474"],"new_assignments":[358,"5502","60355"],"next_up":["72001"],
          "notifications":[633,"200001","200949"],
          "results":{"assignments":"partial truncated 2002","due_soon":"success",
                     "messages":"partial truncated 2000","notifications":"partial truncated 3000",
                     "schedule":"success"},
          "schedule":[1,"72001","72001"],"statuses":{"5502":"not_submitted"},"upcoming":{"101":1,"104":0}})"},
      {"course view: assignments long enough that the grades give way first",
       [](TestLms& lms, const SmallSite& site) {
         // 9,000 long-named assignments take enough room that all 1,500 grade items are dropped
         // (grades [0]), while 382 assignments are kept.
         lms.on_function("mod_assign_get_assignments", Reply::json(many_assignments(site, 9000)));
         Json items = records("gradeitems", 1500, [](int i) {
           return Json{{"id", 400000 + i}, {"itemname", std::string(120, 'g')}, {"itemtype", "mod"}};
         })["gradeitems"];
         lms.on(test::Match::for_function("gradereport_user_get_grade_items").param("courseid", "101"),
                Reply::json({{"usergrades", {{{"courseid", 101}, {"gradeitems", items}}}}}));
       },
       [](const SmallSite&) { return course_request("c", 101); }, course_digest,
       R"({"assignments":[382,"5501","60378"],"failures":[],"grades":[0],
          "results":{"assignments":"partial truncated 9003","grades":"partial truncated 1500"},
          "statuses":{"5501":"submitted","5502":"not_submitted"}})"},
  };
  for (const HostileCase& c : cases) {
    TestLms lms;
    SmallSite site(test::unix_time_now());
    site.serve(lms);
    c.script(lms, site);
    EXPECT_EQ(Json::parse(c.expected), c.digest(run_one(lms, c.request(site)))) << c.name;
  }
}

// Refreshes whose course rows or assignment ids alone exceed the response
// limit: refused as the request handler refuses an oversized response, after
// the same LMS calls.
TEST(FirstStageEndToEnd, UnfittedListsOverTheResponseLimitRefuseTheResponse) {
  // sections lists the requested sections; calls is the number of LMS exchanges expected before
  // the refusal.
  struct Case {
    const char* name;
    std::function<void(TestLms&)> script;
    Json sections;
    std::size_t calls;
  };
  const Case cases[] = {
      {"40,000 enrolled courses as rows",
       [](TestLms& lms) {
         Json courses = Json::array();
         // Forty thousand short course rows are enough on their own to exceed the limit.
         for (int id = 1; id <= 40000; ++id) courses.push_back({{"id", id}, {"fullname", "Course " + std::to_string(id)}});
         lms.on_function("core_enrol_get_users_courses", Reply::json(courses));
       },
       Json::array({"due_soon"}), 3},
      {"1,100 assignment ids of 2,000 characters",
       [](TestLms& lms) {
         // An id is listed as its JSON text cut to 2,000 characters. A list of
         // a hundred 1e16 is written as "[10000000000000000.0,..." (2,001
         // characters), four times as long as it is read, so 1,100 such ids
         // exceed the limit from a reply of about 0.55 MB.
         std::string id = "[1e16";
         for (int i = 1; i < 100; ++i) id += ",1e16";
         id += "]";
         std::string assignments;
         for (int i = 0; i < 1100; ++i) assignments += (i ? ",{\"id\":" : "{\"id\":") + id + "}";
         lms.on_function("mod_assign_get_assignments",
                         Reply::json_text(R"({"courses":[{"id":101,"assignments":[)" + assignments + "]}]}"));
       },
       Json::array({"assignments", "grades"}), 5},
  };
  for (const Case& c : cases) {
    TestLms lms;
    SmallSite site(test::unix_time_now());
    site.serve(lms);
    c.script(lms);
    // Only the version, id and error remain; no part of the payload is returned.
    const Json response = run_one(lms, refresh_request("r", c.sections));
    EXPECT_EQ(Json::parse(R"({"version":4,"id":"r","error":{"code":"invalid_response",
              "message":"invalid Moodle response: response exceeds 2097152 byte limit"}})"),
              response)
        << c.name;
    // The refusal comes after the stage's LMS calls: 3 exchanges for the course case and 5 when
    // assignments and grades are requested.
    EXPECT_EQ(c.calls, lms.exchanges().size()) << c.name;
  }
}

}  // namespace
}  // namespace orvo
