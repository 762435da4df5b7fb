/*
 * Tests the grade assembly functions. course_grade_items and published_grade_items turn a grade
 * report reply plus a course record into one record per grade item. normalized_grade_display and
 * numeric_grade_text choose the grade text shown, and deduplicate_grade_records drops records
 * whose keys repeat. Each test builds a reply with reply_with, calls one function, and checks
 * either the whole serialized record or single fields. The fixtures COURSE, ESSAY and TOTAL are
 * shared by several tests, so changing one of them changes the expectations of all of them.
 */
#include <gtest/gtest.h>

#include "assembly/grades.hpp"
#include "assembly/json_text.hpp"
#include "platform/json/writer.hpp"

namespace orvo {
namespace {

using testing::json_of;

// The course record both builders read. Its integer id 12 goes into destinations and entity keys,
// and its name and instructor are copied into each record.
const Json COURSE = json_of(R"j({"entity_key":"course:12","id":12,"instructor":"Ana Cruz","name":"Biology 2",
  "short_name":"B2"})j");

// Places the given items under the first usergrades entry. The second entry holds an item with id
// 99 that must never appear, because only the first user's items are read.
Json reply_with(const std::string& grade_items) {
  return json_of(R"j({"usergrades":[{"courseid":12,"userid":3,"gradeitems":[)j" + grade_items +
                 R"j(]},{"gradeitems":[{"id":99,"itemname":"Other user"}]}],"warnings":[]})j");
}

// A visible module item. Its padded gradeformatted checks trimming, its HTML feedback checks tag
// stripping, and gradedategraded checks the conversion to an ISO timestamp.
const std::string ESSAY = R"j({"id":7,"itemname":"Essay 1","itemtype":"mod","itemmodule":"assign","hidden":0,
  "gradedategraded":1709341200,"feedback":"<p>Well done</p>","gradeformatted":" 85.00 ",
  "percentageformatted":"85.00 %","graderaw":85,"grademax":100})j";
// A course-type total with a null name. Both formatted texts are the "-" placeholder, so its
// display has to fall back to the raw and maximum grades, which are given as text.
const std::string TOTAL = R"j({"id":8,"itemname":null,"itemtype":"course","gradeformatted":"-",
  "percentageformatted":"-","graderaw":"85.00000","grademax":"100.00000"})j";

// Builds both items in reply order and checks the essay record whole. The destination is built
// from course id 12, published_grade is the trimmed "85.00", and the feedback has its tags
// stripped.
TEST(CourseGradeItems, BuildsCourseRecords) {
  std::vector<Json> records = course_grade_items(reply_with(ESSAY + "," + TOTAL), COURSE);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(R"j({"destination":"/grade/report/user/index.php?id=12","entity_key":"grade:12:7",)j"
            R"j("feedback":"Well done","id":7,"instructor":"Ana Cruz","is_total":false,"published_grade":"85.00",)j"
            R"j("timestamp":"2024-03-02T01:00:00Z","title":"Essay 1"})j",
            json::to_text(records[0]));
  // For the total, both formatted texts are placeholders, so the grade comes out as "raw / max".
  // The null itemname stays null, the missing date gives a null timestamp, and itemtype "course"
  // sets is_total.
  EXPECT_EQ(R"j({"destination":"/grade/report/user/index.php?id=12","entity_key":"grade:12:8","feedback":null,)j"
            R"j("id":8,"instructor":"Ana Cruz","is_total":true,"published_grade":"85.00000 / 100.00000",)j"
            R"j("timestamp":null,"title":null})j",
            json::to_text(records[1]));
}

// Dashboard items add course_id, course_name and kind "grade", and leave the destination empty.
// The display text fills both detail and published_total, and the feedback becomes the excerpt.
TEST(PublishedGradeItems, BuildsDashboardGradeItems) {
  std::vector<Json> items = published_grade_items(reply_with(ESSAY + "," + TOTAL), COURSE);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(R"j({"course_id":12,"course_name":"Biology 2","destination":"","detail":"85.00",)j"
            R"j("entity_key":"grade:12:7","excerpt":"Well done","id":7,"instructor":"Ana Cruz","is_total":false,)j"
            R"j("kind":"grade","published_total":"85.00","timestamp":"2024-03-02T01:00:00Z","title":"Essay 1"})j",
            json::to_text(items[0]));
  // Where the course record kept the null name, the dashboard item gets the default title instead.
  EXPECT_EQ(Json("Published grade"), items[1]["title"]);
  EXPECT_EQ(Json(true), items[1]["is_total"]);
}

// None of these replies has a gradeitems array in an object as its first usergrades entry. The
// cases are: an empty list, gradeitems as an object, a missing key, a first entry that is a string
// even though the second has items, usergrades as an object, a top-level array and null. Both
// builders must return nothing for every one.
TEST(GradeItems, FindsTheItemsOfTheFirstUserOnly) {
  for (const char* reply : {R"j({"usergrades":[]})j", R"j({"usergrades":[{"gradeitems":{}}]})j",
                            R"j({"usergrades":[{}]})j", R"j({"usergrades":["x",{"gradeitems":[{"id":1}]}]})j",
                            R"j({"usergrades":{}})j", "[]", "null"}) {
    EXPECT_TRUE(course_grade_items(json_of(reply), COURSE).empty()) << reply;
    EXPECT_TRUE(published_grade_items(json_of(reply), COURSE).empty()) << reply;
  }
}

TEST(GradeItems, SkipsHiddenItemsAndRepeatedKeys) {
  // Only the integer hidden 1 drops an item. true, "1" and 1.0 are kept. The string id "1" yields
  // the same key as the visible id 1 and is dropped as a repeat. Both items without an id share
  // the key "grade:12:null", so only the first survives. The string entry is skipped.
  const std::string items = R"j({"id":1,"hidden":1,"itemname":"hidden"},{"id":1,"hidden":0,"itemname":"a"},)j"
                            R"j({"id":2,"hidden":true,"itemname":"b"},{"id":3,"hidden":"1","itemname":"c"},)j"
                            R"j({"id":4,"hidden":1.0,"itemname":"d"},{"id":"1","itemname":"same key"},)j"
                            R"j({"itemname":"no id"},{"itemname":"no id again"},"not an object")j";
  // Both builders must apply the same hiding and key deduplication, so the same expected keys are
  // checked for each.
  for (const auto& records : {course_grade_items(reply_with(items), COURSE),
                              published_grade_items(reply_with(items), COURSE)}) {
    std::vector<std::string> keys;
    for (const Json& record : records) keys.push_back(record["entity_key"].get<std::string>());
    EXPECT_EQ((std::vector<std::string>{"grade:12:1", "grade:12:2", "grade:12:3", "grade:12:4", "grade:12:null"}),
              keys);
  }
}

// course_grade_items uses the course id only when it is an integer: the text id "12" turns into 0
// in both the destination and the key. published_grade_items copies the id as given. A missing
// instructor becomes null.
TEST(GradeItems, CourseNumberAndCourseIdDiffer) {
  Json text_id = json_of(R"j({"id":"12","name":"Bio"})j");
  std::vector<Json> records = course_grade_items(reply_with(ESSAY), text_id);
  EXPECT_EQ(Json("/grade/report/user/index.php?id=0"), records[0]["destination"]);
  EXPECT_EQ(Json("grade:0:7"), records[0]["entity_key"]);
  EXPECT_EQ(Json(nullptr), records[0]["instructor"]);
  std::vector<Json> items = published_grade_items(reply_with(ESSAY), text_id);
  EXPECT_EQ(Json("grade:12:7"), items[0]["entity_key"]);
  EXPECT_EQ(Json("12"), items[0]["course_id"]);
  EXPECT_EQ(Json(nullptr), items[0]["instructor"]);
  // A negative integer id is kept as it is, so the key reads -4.
  EXPECT_EQ(Json("grade:-4:7"), course_grade_items(reply_with(ESSAY), json_of(R"j({"id":-4})j"))[0]["entity_key"]);
  // With an empty course, the dashboard key takes the literal null and the course name is null.
  Json empty_course = published_grade_items(reply_with(ESSAY), json_of("{}"))[0];
  EXPECT_EQ(Json("grade:null:7"), empty_course["entity_key"]);
  EXPECT_EQ(Json(nullptr), empty_course["course_name"]);
}

TEST(GradeItems, ReadTitlesTotalsFeedbackAndTimes) {
  struct Case {
    const char* item;
    Json course_title;
    Json dashboard_title;
    bool total;
    Json feedback;
  };
  // Course records keep a null, blank or non-string itemname as it is, and only a missing name
  // gets "Published grade". The dashboard title falls back to the default for all of these. Only
  // lower-case "course" marks a total. Blank or non-string feedback becomes null. A held name such
  // as " Quiz " is not trimmed.
  const Case cases[] = {
      {R"j({"id":1,"itemname":null,"itemtype":"Course","feedback":"  "})j", nullptr, "Published grade", false, nullptr},
      {R"j({"id":1,"itemtype":5,"feedback":5})j", "Published grade", "Published grade", false, nullptr},
      {R"j({"id":1,"itemname":"   ","itemtype":"course"})j", "   ", "Published grade", true, nullptr},
      {R"j({"id":1,"itemname":" Quiz ","feedback":"Good"})j", " Quiz ", " Quiz ", false, "Good"},
      {R"j({"id":1,"itemname":4})j", 4, "Published grade", false, nullptr},
  };
  for (const Case& c : cases) {
    Json record = course_grade_items(reply_with(c.item), COURSE).at(0);
    Json dashboard = published_grade_items(reply_with(c.item), COURSE).at(0);
    EXPECT_EQ(c.course_title, record["title"]) << c.item;
    EXPECT_EQ(c.dashboard_title, dashboard["title"]) << c.item;
    EXPECT_EQ(Json(c.total), record["is_total"]) << c.item;
    EXPECT_EQ(c.feedback, record["feedback"]) << c.item;
    EXPECT_EQ(c.feedback, dashboard["excerpt"]) << c.item;
  }
  // A gradedategraded that is not an integer is passed through unchanged instead of being
  // converted.
  Json dated = course_grade_items(reply_with(R"j({"id":1,"gradedategraded":"soon"})j"), COURSE).at(0);
  EXPECT_EQ(Json("soon"), dated["timestamp"]);
}

TEST(NormalizedGradeDisplay, PrefersFormattedTextsOverRawNumbers) {
  struct Case {
    const char* item;
    Json display;
  };
  // Each text is trimmed, and placeholders are then skipped in order: gradeformatted, then
  // percentageformatted, then "raw / max", then raw alone. "-", "N/A", the dash characters, "nA"
  // and "n/a" count as placeholders. "--", "N / A", "n.a." and "-%" do not. "- " trims to "-" and
  // so is a placeholder. A non-numeric raw such as "inf" gives null. A maximum that fails the
  // numeric check, such as "1e400", is left out.
  const Case cases[] = {
      {R"j({"gradeformatted":" 85.00 "})j", "85.00"},
      {R"j({"gradeformatted":"-","percentageformatted":"85.00 %"})j", "85.00 %"},
      {R"j({"gradeformatted":"N/A","percentageformatted":"-","graderaw":42.5,"grademax":50})j", "42.5 / 50"},
      {R"j({"gradeformatted":"N/A","graderaw":42.5})j", "42.5"},
      {R"j({"gradeformatted":"N/A","graderaw":null,"grademax":50})j", nullptr},
      {R"j({"gradeformatted":" \u2013 ","percentageformatted":"\u2014","graderaw":1})j", "1"},
      {R"j({"gradeformatted":"--"})j", "--"},
      {R"j({"gradeformatted":"- "})j", nullptr},
      {R"j({"gradeformatted":"N / A"})j", "N / A"},
      {R"j({"gradeformatted":"n.a."})j", "n.a."},
      {R"j({"gradeformatted":"-%"})j", "-%"},
      {R"j({"gradeformatted":"nA","percentageformatted":"n/a"})j", nullptr},
      {R"j({"gradeformatted":7,"percentageformatted":"","graderaw":"85.00000","grademax":"100.00000"})j",
       "85.00000 / 100.00000"},
      {R"j({"graderaw":85.0})j", "85.0"},
      {R"j({"graderaw":"inf"})j", nullptr},
      {R"j({"graderaw":"1e2","grademax":"1e400"})j", "1e2"},
      {"[]", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(c.display, normalized_grade_display(json_of(c.item))) << c.item;
}

TEST(NumericGradeText, AcceptsNumbersAndDecimalTextsOnly) {
  struct Case {
    Json value;
    std::optional<std::string> text;
  };
  // Numbers keep their JSON spelling, so 85.0 stays "85.0". Strings are trimmed and must be
  // decimal, with an optional sign, point and exponent, and must be finite. That is why "1e400" is
  // refused while "1e-400" and a zero mantissa with a huge exponent pass. Hex, commas,
  // underscores, words and non-number JSON values give nothing.
  const Case cases[] = {
      {85, "85"},          {-3, "-3"},         {85.5, "85.5"},       {85.0, "85.0"},      {1e21, "1e21"},
      {" 5 ", "5"},        {"5.", "5."},       {".5", ".5"},         {"+5.25", "+5.25"},  {"-0", "-0"},
      {"1E+3", "1E+3"},    {"1e-400", "1e-400"}, {"0.0000e999999999999", "0.0000e999999999999"},
      {".", std::nullopt}, {"", std::nullopt}, {"85%", std::nullopt}, {"8,5", std::nullopt},
      {"0x1A", std::nullopt}, {"1_000", std::nullopt}, {"1e", std::nullopt}, {"e5", std::nullopt},
      {"inf", std::nullopt}, {"-Infinity", std::nullopt}, {"NaN", std::nullopt}, {"1e400", std::nullopt},
      {"1.5.2", std::nullopt}, {"--1", std::nullopt}, {nullptr, std::nullopt}, {true, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, numeric_grade_text(&c.value)) << c.value.dump();
  // A null pointer, meaning no value at all, also gives nothing.
  EXPECT_EQ(std::nullopt, numeric_grade_text(nullptr));
}

// Only non-empty string keys are tracked, and the first record with each key is kept. Records with
// an empty, non-string or missing key always pass, however many there are. So n 2 is dropped and n
// 3 to n 6 all stay.
TEST(DeduplicateGradeRecords, LetsRecordsWithoutUsableKeysThrough) {
  std::vector<Json> records = {json_of(R"j({"entity_key":"a","n":1})j"), json_of(R"j({"entity_key":"a","n":2})j"),
                               json_of(R"j({"entity_key":"","n":3})j"),  json_of(R"j({"entity_key":"","n":4})j"),
                               json_of(R"j({"entity_key":5,"n":5})j"),   json_of(R"j({"n":6})j"),
                               json_of(R"j({"entity_key":"b","n":7})j")};
  std::vector<int> kept;
  for (const Json& record : deduplicate_grade_records(records)) kept.push_back(record["n"].get<int>());
  EXPECT_EQ((std::vector<int>{1, 3, 4, 5, 6, 7}), kept);
}

}  // namespace
}  // namespace orvo
