/*
 * Tests course_summary, which turns one course record into a five-key summary, and
 * course_instructor, which joins names from one array field. The cases pin the fallbacks: defaults
 * for non-objects; fullname, then displayname, then "Course" for the name; and for the instructor
 * a trimmed instructor or teacher string, then the contacts, teachers and instructors arrays, then
 * a title-led parenthesised suffix ending the chosen name.
 */
#include <gtest/gtest.h>

#include "assembly/course_summary.hpp"
#include "assembly/json_text.hpp"
#include "platform/json/writer.hpp"

namespace orvo {
namespace {

using testing::json_of;

TEST(CourseSummary, ReadsATypicalMoodleCourse) {
  Json course = json_of(R"j({"id":101,"shortname":"BIO2","fullname":"Biology 2","displayname":"Biology II",
    "contacts":[{"id":3,"fullname":"Ana Cruz"},{"id":4,"fullname":" Li Wei "}],"visible":1})j");
  // Contact names are trimmed and joined with ", ". displayname and visible do not reach the
  // summary.
  EXPECT_EQ(R"j({"entity_key":"course:101","id":101,"instructor":"Ana Cruz, Li Wei","name":"Biology 2",)j"
            R"j("short_name":"BIO2"})j",
            json::to_text(course_summary(course)));
}

// An empty object gets the same defaults; the null id is spelled "course:null".
TEST(CourseSummary, GivesDefaultsForRecordsThatAreNotObjects) {
  for (const char* text : {"null", "[]", "\"course\"", "5", "{}"}) {
    EXPECT_EQ(R"j({"entity_key":"course:null","id":null,"instructor":null,"name":"Course","short_name":null})j",
              json::to_text(course_summary(json_of(text))))
        << text;
  }
}

// A blank or non-string fullname falls through to displayname. The chosen name is not trimmed.
TEST(CourseSummary, ChoosesTheName) {
  struct Case {
    const char* record;
    const char* name;
  };
  const Case cases[] = {
      {R"j({"fullname":"  ","displayname":"Biology 2"})j", "Biology 2"},
      {R"j({"fullname":" Chem 1 "})j", " Chem 1 "},
      {R"j({"fullname":7,"displayname":"Shown"})j", "Shown"},
      {R"j({"fullname":null,"displayname":""})j", "Course"},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.name), course_summary(json_of(c.record))["name"]) << c.record;
}

// The last parenthesised group is used only if it ends the name and holds a title plus more, in
// any case: "(Mr. X) (Ms. Y)" gives "Ms. Y", "(Dr)" gives null. Array entries keep duplicates and
// drop blanks and bare strings.
TEST(CourseSummary, FindsTheInstructor) {
  struct Case {
    const char* record;
    Json instructor;
  };
  const Case cases[] = {
      {R"j({"instructor":"   ","teacher":"Ana Cruz "})j", "Ana Cruz"},
      {R"j({"instructor":" Bo Li ","teacher":"Ana Cruz"})j", "Bo Li"},
      {R"j({"contacts":[],"teachers":[{"fullname":"A B"},{"fullname":"C D"}]})j", "A B, C D"},
      {R"j({"contacts":[{"fullname":null,"name":"Ignored"}],"teachers":[{"name":"T Name"}]})j", "T Name"},
      {R"j({"instructors":[{"fullname":"X"},{"fullname":"X"},"bare",{"name":" "}]})j", "X, X"},
      {R"j({"fullname":"Physics 1 (Dr. Reyes)"})j", "Dr. Reyes"},
      {R"j({"fullname":"Physics 1 (Section A)"})j", nullptr},
      {R"j({"fullname":"Physics 1 (Dr. Reyes) "})j", nullptr},
      {R"j({"fullname":"Physics 1 (dr reyes)"})j", "dr reyes"},
      {R"j({"fullname":"Physics 1 (Dr)"})j", nullptr},
      {R"j({"fullname":"Physics 1 ( PROF. Ng )"})j", "PROF. Ng"},
      {R"j({"fullname":"A (Mr. X) (Ms. Y)"})j", "Ms. Y"},
      {R"j({"fullname":"Ethics (Sir)"})j", nullptr},
      {R"j({"fullname":"Ethics (Ma'am Ochoa)"})j", "Ma'am Ochoa"},
      {R"j({"fullname":"   ","displayname":"Art (Mrs Park)"})j", "Mrs Park"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.instructor, course_summary(json_of(c.record))["instructor"]) << c.record;
}

// id and shortname are copied unconverted; entity_key uses the id's text form, unquoted.
TEST(CourseSummary, CopiesIdAndShortNameWhateverTheirType) {
  Json from_text = course_summary(json_of(R"j({"id":"101","shortname":42})j"));
  EXPECT_EQ(Json("course:101"), from_text["entity_key"]);
  EXPECT_EQ(Json("101"), from_text["id"]);
  EXPECT_EQ(Json(42), from_text["short_name"]);
  EXPECT_EQ(Json("course:1.5"), course_summary(json_of(R"j({"id":1.5})j"))["entity_key"]);
}

// A present but non-string fullname skips its entry even when a name exists.
TEST(CourseInstructor, JoinsNonBlankNamesOfOneArray) {
  Json course = json_of(R"j({"contacts":[{"fullname":5,"name":"Skipped"},{"name":" Kim "}],"teachers":{}})j");
  EXPECT_EQ("Kim", course_instructor(course, "contacts"));
  EXPECT_FALSE(course_instructor(course, "teachers"));
  EXPECT_FALSE(course_instructor(course, "instructors"));
  EXPECT_FALSE(course_instructor(json_of("[]"), "contacts"));
}

}  // namespace
}  // namespace orvo
