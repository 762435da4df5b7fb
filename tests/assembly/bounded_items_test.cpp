// Lists built only as far as fitting can keep them must fit to exactly what
// the full lists fit to: the same items, the same `available_count`, the same
// section marks, byte for byte. The reference is the re-measuring fitter over
// the full payload.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "assembly/bounded_items.hpp"
#include "assembly/grades.hpp"
#include "assembly/payload_parts.hpp"
#include "assembly/stage_fixture.hpp"
#include "assembly/view_e2e.hpp"
#include "client/web_service.hpp"
#include "assembly/payload_fitting.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "support/remeasuring_fitter.hpp"

namespace orvo {
namespace {

using Random = std::mt19937;
using stage_test::Answer;
using stage_test::Stage;
using testing::padding;

std::size_t pick(Random& random, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

// A list of a payload that fitting may shorten, with its section.
struct ListedPath {
  std::string outer;
  std::string inner;  // empty for a top-level list
  std::string section;
};

const std::vector<ListedPath> DASHBOARD_PATHS = {
    {"sections", "grade_feedback", "grades"}, {"announcements", "", "announcements"},
    {"resources", "", "resources"},           {"sections", "messages", "messages"},
    {"sections", "notifications", "notifications"}, {"sections", "new_assignments", "assignments"},
    {"sections", "due_soon", "due_soon"},     {"schedule", "", "schedule"},
};
const std::vector<ListedPath> COURSE_PATHS = {
    {"grades", "", "grades"}, {"announcements", "", "announcements"},
    {"resources", "", "resources"}, {"assignments", "", "assignments"},
};

Json* list_at(Json& payload, const ListedPath& path) {
  if (!payload.contains(path.outer)) return nullptr;
  Json* value = &payload[path.outer];
  if (!path.inner.empty()) {
    if (!value->contains(path.inner)) return nullptr;
    value = &(*value)[path.inner];
  }
  return value->is_array() ? value : nullptr;
}

// Item makers: each gives one list element.
using ItemMaker = std::function<Json(Random&, std::size_t index)>;

Json tiny_item(Random&, std::size_t index) { return {{"id", index}}; }

// Items whose JSON takes close to a whole list target, a half or a third.
Json near_target_item(Random& random, std::size_t) {
  return padding(LIST_TARGET_BYTES / pick(random, 1, 3) - 4 + pick(random, 0, 6));
}

// Texts well over 2,000 characters, some of multi-byte characters, so that
// items shrink when their texts are cut.
Json long_text_item(Random& random, std::size_t index) {
  std::string text;
  const std::size_t length = pick(random, 1500, 4500);
  const char* unit = index % 3 == 0 ? "a" : index % 3 == 1 ? "\u00e9" : "\U0001F600";
  for (std::size_t i = 0; i < length; ++i) text += unit;
  return {{"id", index}, {"title", text}, {"excerpt", index % 2 ? Json(std::string(pick(random, 0, 2500), 'x')) : Json()}};
}

Json mixed_item(Random& random, std::size_t index) {
  switch (pick(random, 0, 3)) {
    case 0: return tiny_item(random, index);
    case 1: return long_text_item(random, index);
    case 2: return {{"id", index}, {"title", std::string(pick(random, 0, 3000), 't')}};
    default: return Json::array({true, nullptr, std::string(pick(random, 0, 1500), '\n')});
  }
}

Json list_of(Random& random, const ItemMaker& make, std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back(make(random, i));
  return list;
}

Json random_section_result(Random& random) {
  return testing::section_result(pick(random, 0, 2) == 0 ? Json(pick(random, 0, 40'000)) : Json(nullptr));
}

// The payload's size once its texts are cut and its lists trimmed, as phase 2
// of the dashboard fitting starts from; for a course, with only its first list
// trimmed, as the course fitting first drops items.
std::size_t trimmed_size(Json payload, bool dashboard) {
  clamp_payload_strings(payload);
  for (const ListedPath& path : dashboard ? DASHBOARD_PATHS : COURSE_PATHS) {
    if (Json* list = list_at(payload, path)) trim_array_to_target(*list);
    if (!dashboard) break;
  }
  return json::size(payload);
}

// A payload whose listed lists come from `make` (lengths up to `max_count`),
// padded so that after trimming it lies within `overshoot` bytes around the
// payload limit, on either side.
Json payload_of(Random& random, bool dashboard, const ItemMaker& make, std::size_t max_count,
                std::size_t overshoot) {
  const auto& paths = dashboard ? DASHBOARD_PATHS : COURSE_PATHS;
  Json payload = {{"version", 3}, {"site_name", std::string(pick(random, 0, 2100), 's')}};
  Json results = Json::object();
  for (const ListedPath& path : paths) {
    if (pick(random, 0, 7) != 0) results[path.section] = random_section_result(random);
    if (pick(random, 0, 9) == 0) continue;  // the list is missing
    Json list = list_of(random, make, pick(random, 0, 4) == 0 ? pick(random, 0, 3) : pick(random, 1, max_count));
    if (path.inner.empty()) {
      payload[path.outer] = std::move(list);
    } else {
      payload[path.outer][path.inner] = std::move(list);
    }
  }
  payload["section_results"] = results;
  const std::size_t size = trimmed_size(payload, dashboard) + 2;
  const std::size_t target = MAX_PAYLOAD_BYTES - overshoot + pick(random, 0, 2 * overshoot);
  payload["courses"] = size + 4 < target ? padding(target - size) : Json::array();
  return payload;
}

// The payload with its listed lists passed through bounded lists: split at
// random points into parts, each built as a list of its own and appended, as
// the grade stage joins its courses' lists. A course's lists after its first
// measure the items they only count (`omitted_lists`), as the course fitting
// needs their whole size.
Json bounded_copy(Random& random, Json payload, bool dashboard, OmittedItems& omitted,
                  OmittedCourseItems& omitted_lists) {
  for (const ListedPath& path : dashboard ? DASHBOARD_PATHS : COURSE_PATHS) {
    Json* list = list_at(payload, path);
    if (!list) continue;
    const bool measuring = !dashboard && path.section != COURSE_PATHS.front().section;
    auto fresh = [measuring] { return measuring ? BoundedItemList::measuring_omitted() : BoundedItemList(); };
    BoundedItemList joined = fresh();
    BoundedItemList part = fresh();
    for (Json& item : *list) {
      if (pick(random, 0, 500) == 0) joined.append(std::exchange(part, fresh()));
      part.push_back(std::move(item));
    }
    joined.append(std::move(part));
    omitted[path.section] = joined.omitted();
    if (measuring) omitted_lists[path.section] = {joined.omitted(), joined.omitted_bytes()};
    *list = joined.take_list();
  }
  return payload;
}

// Whether two payloads are written alike; where they are not, the texts
// around the first difference.
::testing::AssertionResult same_text(const Json& expected, const Json& actual) {
  const std::string a = json::to_text(expected);
  const std::string b = json::to_text(actual);
  if (a == b) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at > 200 ? at - 200 : 0;
  return ::testing::AssertionFailure() << "first difference at byte " << at << " of " << a.size() << " and "
                                       << b.size() << "\nexpected ..." << a.substr(from, 400) << "\nactual   ..."
                                       << b.substr(from, 400);
}

struct FittingCase {
  const char* name;
  bool dashboard;
  ItemMaker make;
  std::size_t max_count;
  std::size_t overshoot;
};

TEST(BoundedItemListDifferential, FitsToWhatTheFullListsFitTo) {
  const FittingCase cases[] = {
      {"many tiny items", true, tiny_item, 20'000, 1'000},
      {"items near the list target", true, near_target_item, 4, 300'000},
      {"texts to cut", true, long_text_item, 400, 20'000},
      {"all eight lists big at once", true, mixed_item, 3'000, 200'000},
      {"course view lists, tiny items", false, tiny_item, 20'000, 1'000},
      {"course view lists, mixed items", false, mixed_item, 3'000, 200'000},
      {"course view lists near the target", false, near_target_item, 4, 300'000},
  };
  Random random(20260314);
  for (const FittingCase& c : cases) {
    std::size_t omitting_rounds = 0;
    for (int round = 0; round < 5; ++round) {
      Json full = payload_of(random, c.dashboard, c.make, c.max_count, c.overshoot);
      OmittedItems omitted;
      OmittedCourseItems omitted_lists;
      Json bounded = bounded_copy(random, full, c.dashboard, omitted, omitted_lists);
      for (const auto& [section, count] : omitted) omitting_rounds += count > 0 ? 1 : 0;
      if (c.dashboard) {
        testing::remeasuring_fit_dashboard(full);
        fit_dashboard_payload(bounded, omitted);
      } else {
        testing::remeasuring_fit_course(full);
        fit_course_payload(bounded, omitted["grades"], omitted_lists);
      }
      ASSERT_TRUE(same_text(full, bounded)) << c.name << ", round " << round;
    }
    if (c.max_count > 4) {
      EXPECT_GT(omitting_rounds, 0u) << c.name << ": nothing was left unbuilt";
    }
  }
}

TEST(BoundedItemList, MeasuringListKnowsWhatTheOmittedItemsAddToTheList) {
  // Items by their padding length, built as parts joined in order; a part
  // whose first item alone overflows keeps nothing of its own.
  struct Case {
    const char* name;
    std::vector<std::vector<std::size_t>> parts;
  };
  const std::size_t half = LIST_TARGET_BYTES / 2;
  const std::size_t whole = LIST_TARGET_BYTES;
  const Case cases[] = {
      {"one list", {{half, half, 10, 2'500}}},
      {"overflowing a joined list", {{half}, {half, 7, 4}}},
      {"a part that keeps nothing after a kept item", {{10}, {whole, 5}}},
      {"a part that keeps nothing first", {{whole, 5}, {6}}},
      {"nothing omitted", {{10, 20}, {30}}},
  };
  for (const Case& c : cases) {
    BoundedItemList joined = BoundedItemList::measuring_omitted();
    Json full = Json::array();
    for (const auto& lengths : c.parts) {
      BoundedItemList part = BoundedItemList::measuring_omitted();
      for (std::size_t length : lengths) {
        Json item = padding(length);
        clamp_payload_strings(item);
        full.push_back(item);
        part.push_back(std::move(item));
      }
      joined.append(std::move(part));
    }
    const std::size_t omitted_bytes = joined.omitted_bytes();
    EXPECT_EQ(json::size(full) - json::size(joined.take_list()), omitted_bytes) << c.name;
  }
}

TEST(BoundedItemList, KeepsWhatFitsAndCountsTheRest) {
  BoundedItemList list;
  // Two items that fill the list target exactly, brackets and comma included.
  list.push_back(padding(100'000));
  list.push_back(padding(LIST_TARGET_BYTES - 100'003));
  EXPECT_FALSE(list.full());
  list.push_back(nullptr);
  EXPECT_TRUE(list.full());
  list.push_back(1);
  list.omit();
  EXPECT_EQ(2u, list.kept().size());
  EXPECT_EQ(5u, list.size());
  EXPECT_EQ(3u, list.omitted());
  EXPECT_EQ(LIST_TARGET_BYTES, json::size(list.take_list()));
  EXPECT_EQ(3u, list.omitted());

  // A text that fits only once cut to 2,000 characters is kept, cut.
  BoundedItemList cut;
  for (int i = 0; i < 98; ++i) cut.push_back(std::string(3000, 'c'));
  EXPECT_EQ(98u, cut.kept().size());
  EXPECT_EQ(std::string(2000, 'c'), cut.kept().back());
}

// --- grade records -----------------------------------------------------------

// Grade reports with many items: duplicate and missing ids, hidden items,
// course totals anywhere (also after the list target), long feedback.
Json random_grade_reply(Random& random, std::size_t count) {
  Json items = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    Json item = Json::object();
    switch (pick(random, 0, 19)) {
      case 0: break;  // no id
      case 1: item["id"] = std::to_string(pick(random, 0, 50)); break;
      default: item["id"] = pick(random, 0, count);
    }
    switch (pick(random, 0, 29)) {
      case 0: item["hidden"] = 1; break;
      case 1: item["hidden"] = true; break;
      case 2: item["hidden"] = "1"; break;
      default: break;
    }
    item["itemtype"] = pick(random, 0, 199) == 0 ? "course" : "mod";
    if (pick(random, 0, 3) == 0) item["itemname"] = std::string(pick(random, 0, 2500), 'q');
    if (pick(random, 0, 3) == 0) item["feedback"] = "<p>" + std::string(pick(random, 0, 3000), 'f') + "</p>";
    if (pick(random, 0, 1) == 0) item["gradeformatted"] = std::to_string(pick(random, 0, 100)) + ".00";
    if (pick(random, 0, 2) == 0) item["gradedategraded"] = 1'700'000'000 + pick(random, 0, 10'000'000);
    // Fields no record reads, some of them deep.
    if (pick(random, 0, 2) == 0) item["itemmodule"] = "assign";
    if (pick(random, 0, 5) == 0) item["outcomes"] = Json::array({{{"scale", Json::array({1, 2.5, "x"})}}});
    items.push_back(std::move(item));
  }
  // Odd shapes among the items: not objects, or objects as lists.
  if (count > 0 && pick(random, 0, 2) == 0) items.push_back(pick(random, 0, 1) ? Json(7) : Json::array({Json::object()}));
  Json second_user = {{"courseid", 1}, {"gradeitems", Json::array({{{"id", 99}, {"itemname", "Other user"}}})}};
  return {{"usergrades", Json::array({{{"courseid", 1}, {"gradeitems", std::move(items)}}, second_user})},
          {"warnings", Json::array()}};
}

// The full records split as the views use them: the first total and the rest.
std::pair<Json, Json> split_full(const std::vector<Json>& records) {
  Json first_total;
  Json listed = Json::array();
  for (const Json& record : records) {
    if (record["is_total"] == true) {
      if (first_total.is_null()) first_total = record;
    } else {
      listed.push_back(record);
    }
  }
  return {first_total, listed};
}

TEST(ListedGradeRecordsDifferential, DashboardCoursesJoinedFitAsTheFullRecords) {
  Random random(4242);
  for (int round = 0; round < 8; ++round) {
    Json full_feedback = Json::array();
    BoundedItemList joined;
    for (int course_id = 1; course_id <= 4; ++course_id) {
      const Json course = {{"entity_key", "course:" + std::to_string(course_id)}, {"id", course_id},
                           {"instructor", "Ada"}, {"name", "Course " + std::to_string(course_id)},
                           {"short_name", nullptr}};
      const Json reply = random_grade_reply(random, round % 2 ? pick(random, 0, 300) : pick(random, 1'000, 6'000));
      auto [full_total, full_listed] = split_full(published_grade_items(reply, course));
      // Once the joined list is full, a course's records are only counted, as
      // the grade stage does for the courses after the first full one.
      ListedGradeRecords listed = listed_published_grade_items(
          reply, course, joined.full() ? BoundedItemList::following_a_full_list() : BoundedItemList());
      EXPECT_EQ(full_total, listed.first_total.value_or(Json())) << "round " << round;
      EXPECT_EQ(full_listed.size(), listed.listed.size()) << "round " << round;
      for (Json& record : full_listed) full_feedback.push_back(std::move(record));
      joined.append(std::move(listed.listed));
    }
    const std::size_t omitted = joined.omitted();
    Json full = {{"sections", {{"grade_feedback", full_feedback}}}, {"section_results", {{"grades", testing::section_result()}}}};
    Json bounded = {{"sections", {{"grade_feedback", joined.take_list()}}},
                    {"section_results", {{"grades", testing::section_result()}}}};
    testing::remeasuring_fit_dashboard(full);
    fit_dashboard_payload(bounded, {{"grades", omitted}});
    ASSERT_TRUE(same_text(full, bounded)) << "round " << round;
  }
}

// A grade reply read with only the parts its records are built from gives the
// same records as the whole reply, odd shapes and Moodle's error members too.
TEST(GradeReplyParts, GiveTheSameRecordsAsTheWholeReply) {
  Random random(5150);
  const Json course = {{"entity_key", "course:3"}, {"id", 3}, {"instructor", "Ada"}, {"name", "Chemistry"},
                       {"short_name", nullptr}};
  std::vector<Json> replies = {Json::array({1, 2}), Json("text"), Json::object(), {{"usergrades", Json::array()}},
                               {{"usergrades", Json::array({Json::array()})}},
                               {{"usergrades", Json::object()}},
                               {{"message", "Invalid parameter"}, {"errorcode", "invalidparameter"}, {"usergrades", 1}},
                               {{"error", "No access"}, {"usergrades", Json::array({{{"gradeitems", Json::object()}}})}}};
  for (int round = 0; round < 12; ++round) replies.push_back(random_grade_reply(random, pick(random, 0, 200)));
  for (const Json& reply : replies) {
    const std::string text = json::to_text(reply);
    // As a web-service call reads it: the caller's parts and the error members.
    auto parts = json::read_parts(text, reply_parts(grade_reply_parts()));
    ASSERT_TRUE(parts.has_value());
    EXPECT_LT(json::size(*parts), text.size() + 1);
    EXPECT_EQ(json::to_text(Json(course_grade_items(reply, course))), json::to_text(Json(course_grade_items(*parts, course))));
    EXPECT_EQ(json::to_text(Json(published_grade_items(reply, course))),
              json::to_text(Json(published_grade_items(*parts, course))));
    for (const char* member : {"message", "error", "errorcode"}) {
      EXPECT_EQ(reply.is_object() && reply.contains(member), parts->is_object() && parts->contains(member)) << member;
    }
  }
}

TEST(ListedGradeRecordsDifferential, CourseRecordsFitAsTheFullRecords) {
  Random random(777);
  for (int round = 0; round < 8; ++round) {
    const Json course = {{"entity_key", "course:12"}, {"id", round % 3 ? Json(12) : Json("12")},
                         {"instructor", nullptr}, {"name", "Biology"}, {"short_name", "B"}};
    const Json reply = random_grade_reply(random, round % 2 ? pick(random, 0, 300) : pick(random, 1'000, 12'000));
    auto [full_total, full_listed] = split_full(course_grade_items(reply, course));
    ListedGradeRecords listed = listed_course_grade_items(reply, course);
    EXPECT_EQ(full_total, listed.first_total.value_or(Json())) << "round " << round;
    const std::size_t omitted = listed.listed.omitted();
    // Padding that makes the payload exceed the limit: the course fitting then
    // drops grades one at a time after trimming them.
    const Json courses = padding(round % 4 == 0 ? MAX_PAYLOAD_BYTES - 150'000 : 2);
    Json full = {{"grades", full_listed}, {"courses", courses}, {"section_results", {{"grades", testing::section_result()}}}};
    Json bounded = {{"grades", listed.listed.take_list()}, {"courses", courses},
                    {"section_results", {{"grades", testing::section_result()}}}};
    testing::remeasuring_fit_course(full);
    fit_course_payload(bounded, omitted);
    ASSERT_TRUE(same_text(full, bounded)) << "round " << round;
  }
}

constexpr std::size_t MAX_REPLY_BYTES = 2'097'152;

// The grade stage joins the heavy courses' lists in course order whatever
// order their reports arrive in, building only what can be kept: its list,
// fitted, is what the full records of all courses fit to.
TEST(ListedGradeRecordsDifferential, GradeStageJoinsCoursesAsTheFullRecordsWhateverTheirOrder) {
  Random random(99);
  for (int round = 0; round < 6; ++round) {
    std::vector<Json> heavy;
    std::map<std::string, Answer> answers;
    Json full_feedback = Json::array();
    std::vector<Json> full_totals;
    std::vector<bool> failing;
    for (int id = 1; id <= 12; ++id) {
      heavy.push_back(stage_test::course(id, "Course " + std::to_string(id)));
      const Json reply = random_grade_reply(random, pick(random, 0, 5) == 0 ? pick(random, 1'000, 4'000) : pick(random, 0, 80));
      // Some courses fail: an outage, or a reply beyond the reply limit.
      failing.push_back(pick(random, 0, 5) == 0 || json::size(reply) > MAX_REPLY_BYTES);
      auto [total, listed] = split_full(published_grade_items(reply, heavy.back()));
      if (!failing.back()) {
        for (Json& record : listed) full_feedback.push_back(std::move(record));
      }
      full_totals.push_back(total);
      Answer answer(failing.back() ? Json{{"errorcode", "invalidparameter"}, {"message", "Invalid parameter"}} : reply);
      answers.emplace(std::to_string(id), std::move(answer.later(pick(random, 0, 8))));
    }
    Stage stage([&answers](const stage_test::Call& call) { return answers.at(call.param("courseid")); });
    std::vector<std::string> failures;
    GradeStage grades = stage.run(dashboard_grades(*stage.client, view_test::TOKEN, 7, heavy, failures));
    EXPECT_EQ(static_cast<std::size_t>(std::count(failing.begin(), failing.end(), true)), failures.size());

    for (std::size_t i = 0; i < heavy.size(); ++i) {
      const Json& row = grades.course_rows[i];
      if (failing[i] || full_totals[i].is_null()) {
        EXPECT_FALSE(row.contains("published_total")) << "round " << round << ", course " << i;
      } else {
        EXPECT_EQ(full_totals[i]["published_total"], row["published_total"]) << "round " << round << ", course " << i;
      }
    }
    const std::size_t omitted = grades.grade_feedback.omitted();
    Json full = {{"sections", {{"grade_feedback", full_feedback}}}, {"section_results", {{"grades", testing::section_result()}}}};
    Json bounded = {{"sections", {{"grade_feedback", grades.grade_feedback.take_list()}}},
                    {"section_results", {{"grades", testing::section_result()}}}};
    testing::remeasuring_fit_dashboard(full);
    fit_dashboard_payload(bounded, {{"grades", omitted}});
    ASSERT_TRUE(same_text(full, bounded)) << "round " << round;
  }
}

}  // namespace
}  // namespace orvo
