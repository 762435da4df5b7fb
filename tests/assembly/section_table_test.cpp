/*
 * Checks two things: how the requested dashboard sections are read, and how the site info's
 * function list decides which sections the site supports. normalize_sections turns optional JSON
 * into a set of names, or an InvalidInput error naming the first bad entry. function_names and
 * capabilities read the "functions" entries, taking plain strings and objects with a string
 * "name". capability_support, announcements_supported and forum_discussions_function then map that
 * function set to per-section flags and to the forum call to use.
 */
#include <gtest/gtest.h>

#include "assembly/json_text.hpp"
#include "assembly/section_table.hpp"
#include "platform/json/writer.hpp"
#include "support/test_lms.hpp"

namespace orvo {
namespace {

using testing::json_of;
using Names = std::set<std::string>;

// Both an absent value and JSON null give all eight dashboard sections. An empty array gives none,
// and duplicates collapse because the result is a set.
TEST(NormalizeSections, DefaultsToAllEightAndReadsLists) {
  const Names all = {"schedule", "due_soon", "assignments", "announcements",
                     "notifications", "messages", "grades", "resources"};
  EXPECT_EQ(all, *normalize_sections(std::nullopt));
  EXPECT_EQ(all, *normalize_sections(Json(nullptr)));
  EXPECT_EQ(Names{}, *normalize_sections(json_of("[]")));
  EXPECT_EQ(Names{"grades"}, *normalize_sections(json_of(R"j(["grades","grades"])j")));
  EXPECT_EQ((Names{"messages", "schedule"}), *normalize_sections(json_of(R"j(["schedule","messages"])j")));
}

// Entries are checked in order, and the first bad one decides the message. ["grades",5] fails on
// the number, while ["bogus",5] fails on the name first. The name is echoed verbatim, which is why
// " grades" shows two spaces. Case matters, and submission_status is refused even though the
// support table has it.
TEST(NormalizeSections, TheFirstOffendingEntryDecidesTheError) {
  struct Case {
    const char* sections;
    const char* message;
  };
  const Case cases[] = {
      {R"j(["Grades"])j", "invalid request: unsupported dashboard section: Grades"},
      {R"j([" grades"])j", "invalid request: unsupported dashboard section:  grades"},
      {R"j(["submission_status"])j", "invalid request: unsupported dashboard section: submission_status"},
      {R"j(["grades",5])j", "invalid request: sections must contain strings"},
      {R"j(["bogus",5])j", "invalid request: unsupported dashboard section: bogus"},
      {R"j([5,"bogus"])j", "invalid request: sections must contain strings"},
      {R"j([null])j", "invalid request: sections must contain strings"},
      {R"j("grades")j", "invalid request: sections must be an array"},
  };
  for (const Case& c : cases) {
    auto result = normalize_sections(json_of(c.sections));
    ASSERT_FALSE(result.has_value()) << c.sections;
    EXPECT_EQ(CoreError::Kind::InvalidInput, result.error().kind());
    EXPECT_EQ(c.message, result.error().to_string());
  }
}

// Entries without a string "name", and entries that are neither string nor object, are skipped. A
// "functions" that is not an array, or a site that is not an object, yields no capabilities.
TEST(Capabilities, ReadsNamedAndBareFunctionEntries) {
  Json site = json_of(R"j({"sitename":"Quorin","functions":[{"name":"mod_assign_get_assignments","version":"2023"},
    "core_course_get_contents",{"name":5},{"version":"x"},7,null]})j");
  EXPECT_EQ((Names{"core_course_get_contents", "mod_assign_get_assignments"}), capabilities(site));
  EXPECT_EQ(Names{}, capabilities(json_of(R"j({"functions":{"name":"x"}})j")));
  EXPECT_EQ(Names{}, capabilities(json_of("[]")));
}

// function_names keeps the entries in order with repeats, for example b, a, b, c. capabilities
// turns the same entries into the set {a, b, c}.
TEST(FunctionNames, KeepsOrderAndDuplicatesAndSkipsWhatNamesNothing) {
  Json site = json_of(R"j({"functions":["b",{"name":"a"},{"name":5},{"version":"x"},7,"b",null,{"name":"c"}]})j");
  EXPECT_EQ((std::vector<std::string_view>{"b", "a", "b", "c"}), function_names(site));
  EXPECT_EQ((Names{"a", "b", "c"}), capabilities(site));
  EXPECT_TRUE(function_names(json_of(R"j({"functions":"a"})j")).empty());
  EXPECT_TRUE(function_names(json_of(R"j(["a"])j")).empty());
}

// The helper builds {"functions":[{"name":...},...]}, the object form of function entries, from a
// list of names.
Json site_offering(const std::vector<const char*>& functions) {
  Json site = Json::object();
  site["functions"] = Json::array();
  for (const char* name : functions) site["functions"].push_back({{"name", name}});
  return site;
}

// A section is supported only when every function it needs is offered. The forum function alone
// enables nothing, and core_course_get_contents alone enables only resources. The eight listed
// functions together enable all nine keys.
TEST(CapabilitySupport, NeedsEveryFunctionOfEachKey) {
  EXPECT_EQ(R"j({"announcements":false,"assignments":false,"due_soon":false,"grades":false,"messages":false,)j"
            R"j("notifications":false,"resources":false,"schedule":false,"submission_status":false})j",
            json::to_text(capability_support(json_of("{}"))));
  EXPECT_EQ(R"j({"announcements":false,"assignments":false,"due_soon":false,"grades":false,"messages":false,)j"
            R"j("notifications":false,"resources":false,"schedule":false,"submission_status":false})j",
            json::to_text(capability_support(site_offering({"mod_forum_get_forum_discussions_paginated"}))));
  Json contents_only = capability_support(site_offering({"core_course_get_contents"}));
  EXPECT_EQ(Json(true), contents_only["resources"]);
  EXPECT_EQ(Json(false), contents_only["announcements"]);
  EXPECT_EQ(R"j({"announcements":true,"assignments":true,"due_soon":true,"grades":true,"messages":true,)j"
            R"j("notifications":true,"resources":true,"schedule":true,"submission_status":true})j",
            json::to_text(capability_support(site_offering(
                {"core_course_get_contents", "mod_forum_get_forum_discussions_paginated", "mod_assign_get_assignments",
                 "core_calendar_get_action_events_by_timesort", "gradereport_user_get_grade_items",
                 "core_message_get_conversations", "message_popup_get_popup_notifications",
                 "mod_assign_get_submission_status"}))));
}

// Announcements need core_course_get_contents plus either forum function.
// forum_discussions_function ignores the contents function and prefers the paginated name when
// both forum functions are offered. It gives nullopt when neither is offered.
TEST(CapabilitySupport, AnnouncementsNeedContentsAndEitherForumFunction) {
  const char* const contents = "core_course_get_contents";
  const char* const paginated = "mod_forum_get_forum_discussions_paginated";
  const char* const current = "mod_forum_get_forum_discussions";
  struct Case {
    std::vector<const char*> functions;
    bool announcements;
    std::optional<std::string_view> forum_function;
  };
  const Case cases[] = {
      {{contents, paginated, current}, true, paginated},
      {{contents, paginated}, true, paginated},
      {{contents, current}, true, current},
      {{current}, false, current},
      {{paginated, current}, false, paginated},
      {{contents}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const Json site = site_offering(c.functions);
    SCOPED_TRACE(site.dump());
    EXPECT_EQ(Json(c.announcements), capability_support(site)["announcements"]);
    EXPECT_EQ(c.announcements, announcements_supported(capabilities(site)));
    EXPECT_EQ(c.forum_function, forum_discussions_function(capabilities(site)));
  }
  // Moodle 5 sites no longer list the paginated function.
  const Json moodle5 = test::sample_reply("core_webservice_get_site_info");
  // The sample reply offers only the non-paginated forum function, which is enough for
  // announcements.
  EXPECT_EQ(Json(true), capability_support(moodle5)["announcements"]);
  EXPECT_EQ(std::optional<std::string_view>(current), forum_discussions_function(capabilities(moodle5)));
}

}  // namespace
}  // namespace orvo
