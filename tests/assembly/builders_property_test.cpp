// Arbitrary JSON values fed to every builder and normaliser: nothing crashes,
// nothing throws, and every built record is an object of its fixed shape.
#include <gtest/gtest.h>

#include <random>

#include "assembly/course_summary.hpp"
#include "assembly/grades.hpp"
#include "assembly/forum_modules.hpp"
#include "assembly/item_builders.hpp"
#include "assembly/item_fields.hpp"
#include "assembly/payload_fitting.hpp"
#include "assembly/section_results.hpp"
#include "assembly/section_table.hpp"
#include "assembly/view_common.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace orvo {
namespace {

// Record keys the builders read, so that random objects often hit real paths.
const std::vector<std::string> KEYS = {
    "id", "name", "course", "courseid", "coursefullname", "fullname", "timestart", "url", "contexturl", "fileurl",
    "contenturl", "courses", "assignments", "cmid", "duedate", "subject", "title", "contextname", "timecreated",
    "read", "isread", "smallmessage", "fullmessage", "fullmessagehtml", "members", "iscurrentuser", "messages", "text",
    "message", "lastmessage", "timemodified", "created", "messagehtml", "instance", "modules", "modname", "contents",
    "lastattempt", "submission", "teamsubmission", "status", "feedback", "grade", "usergrades", "gradeitems", "hidden",
    "itemname", "itemtype", "gradedategraded", "gradeformatted", "percentageformatted", "graderaw", "grademax",
    "instructor", "teacher", "contacts", "teachers", "instructors", "displayname", "shortname", "functions",
    "timestamp", "course_id", "course_name", "section_results", "sections", "grade_feedback", "announcements",
    "resources", "schedule", "grades", "available_count", "truncated", "uservisible", "discussion",
    "\u00E9\u00E8", ""};

// Sample strings for text(): blanks, near-miss status words, numeric-looking text, HTML fragments,
// dates, function names and URLs on and off the LMS origin. reply() picks from this list by fixed
// index ranges, so inserting or reordering entries changes what those picks produce.
const std::vector<std::string> TEXTS = {
    "", " ", "\u00A0\u3000", "Course", "course", "submitted", "new", "reopened", "graded", "forum", "url", "page",
    "resource", "folder", "-", "N/A", "\u2013", "85.00", " 1e400 ", "inf", "42.5", "<p>Hi &amp; bye</p>",
    "<b>1<p>2</b>3", "<div><span></div>", "a < b", "x > y", "Physics (Dr. Reyes)", "(Mr", "2024-03-02T01:00:00Z",
    "2024-03-02T01:00:00+05:00", "mod_assign_get_assignments", "core_course_get_contents", "grades", "Grades: x",
    ORVO_LMS_ORIGIN_TEXT "/mod/assign/view.php?id=5#x", ORVO_LMS_ORIGIN_TEXT "/webservice/pluginfile.php/1",
    "https://elsewhere.example/a", "/relative?x", "mailto:a@b.example", "\U0001F600\U0001F600", "\xFF\xFE bad",
    "<script>alert(1)</script>", "<table><tr><td>a<td>b</table>", "<ul><li>a<li>b"};

// Seeded generator of random JSON values. Every choice goes through pick(), so one seed replays
// the same values within one standard library, whose uniform_int_distribution algorithm is not
// fixed by the standard.
class RandomJson {
 public:
  explicit RandomJson(std::uint32_t seed) : random_(seed) {}

  // Returns a random value nested at most depth levels deep.
  Json value(int depth) {
    // At depth 0 only cases 0 to 5 can come up, all scalars, so recursion stops there. Otherwise
    // text, objects and arrays each get two of the ten outcomes, with 8 and 9 both falling to the
    // array.
    switch (pick(0, depth > 0 ? 9 : 5)) {
      case 0: return nullptr;
      case 1: return pick(0, 1) == 1;
      case 2: return integer();
      case 3: return real();
      case 4: case 5: return text();
      case 6: case 7: return object(depth - 1);
      default: return array(depth - 1);
    }
  }

  // Inclusive at both ends: pick(0, 1) yields 0 or 1.
  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }

  // A random value in the shape of one of the replies the list builders walk.
  Json reply() {
    // Makes a list of count entries, four in five of them depth-2 objects and the rest any value,
    // so builders see mostly record-like items mixed with stray scalars and arrays.
    const auto records = [&](std::size_t count) {
      Json list = Json::array();
      for (std::size_t i = 0; i < count; ++i) list.push_back(pick(0, 4) ? object(2) : value(2));
      return list;
    };
    // Four shapes: courses holding assignments, a list with modules, usergrades holding
    // gradeitems, and a lastattempt submission with feedback.
    switch (pick(0, 3)) {
      case 0: return {{"courses", Json::array({{{"id", value(1)}, {"fullname", value(1)}, {"assignments", records(4)}}})}};
      case 1: {
        Json modules = records(5);
        for (Json& module : modules)
          if (module.is_object()) {
            // TEXTS indices 8 to 12 run from "graded" to "resource", so most modules get a real
            // module name and some do not. Non-object entries are left as they are.
            module["modname"] = TEXTS[pick(8, 12)];
            // Half the modules get a URL from indices 34 to 38: two on the LMS origin, one
            // elsewhere, a relative path and a mailto link.
            if (pick(0, 1)) module["url"] = TEXTS[pick(34, 38)];
          }
        return Json::array({{{"modules", modules}}});
      }
      case 2: return {{"usergrades", Json::array({{{"gradeitems", records(5)}}})}};
      default: return {{"lastattempt", {{pick(0, 1) ? "submission" : "teamsubmission", object(1)}}},
                       {"feedback", {{"grade", value(0)}}}};
    }
  }

  // Two times in three returns a TEXTS entry. Otherwise it concatenates random pieces, including
  // multi-byte characters, markup characters and a control byte.
  std::string text() {
    if (pick(0, 2) > 0) return TEXTS[pick(0, TEXTS.size() - 1)];
    std::string out;
    // Half of the built strings have up to 12 pieces and half up to 3000.
    const std::size_t length = pick(0, 1) ? pick(0, 12) : pick(0, 3000);
    for (std::size_t i = 0; i < length; ++i) {
      static const char* pieces[] = {"a", " ", "<", ">", "&", ";", "p", "\n", "\u00E9", "\u20AC", "\U0001F600",
                                     "\u2003", "\"", "\\", "/", "(", ")", "1", "\x01"};
      out += pieces[pick(0, std::size(pieces) - 1)];
    }
    return out;
  }

 private:
  // Small values from -10 to 10, the signed 64-bit minimum, the unsigned 64-bit maximum, two fixed
  // large values, or up to two billion.
  Json integer() {
    switch (pick(0, 5)) {
      case 0: return static_cast<std::int64_t>(pick(0, 20)) - 10;
      case 1: return std::numeric_limits<std::int64_t>::min();
      case 2: return std::numeric_limits<std::uint64_t>::max();
      case 3: return 253402300800;
      case 4: return -62167219201;
      default: return static_cast<std::int64_t>(pick(0, 2'000'000'000));
    }
  }

  // Includes negative zero and magnitudes close to the limits of a double.
  Json real() {
    const double values[] = {0.0, -0.0, 1.5, -1.0, 85.0, 1.7e9, 1e300, -1e-300, 12.0};
    return values[pick(0, std::size(values) - 1)];
  }

  // Up to eight entries. A repeated key overwrites the earlier value, so an object can hold fewer
  // keys than count.
  Json object(int depth) {
    Json object = Json::object();
    const std::size_t count = pick(0, 8);
    for (std::size_t i = 0; i < count; ++i) {
      // Five times in six the key comes from KEYS. Otherwise it comes from text(), which may be
      // empty or arbitrary.
      std::string key = pick(0, 5) > 0 ? KEYS[pick(0, KEYS.size() - 1)] : text();
      object[key] = value(depth);
    }
    return object;
  }

  Json array(int depth) {
    Json array = Json::array();
    const std::size_t count = pick(0, 6);
    for (std::size_t i = 0; i < count; ++i) array.push_back(value(depth));
    return array;
  }

  std::mt19937 random_;
};

// The shape every built item must keep: all eight keys, string destination, entity_key and kind,
// and text output that does not throw. ASSERT_TRUE returns only from this function, so the caller
// goes on checking the other items.
void expect_item_shape(const Json& built) {
  ASSERT_TRUE(built.is_object());
  for (const char* key : {"course_id", "course_name", "destination", "entity_key", "id", "kind", "timestamp", "title"})
    EXPECT_TRUE(built.contains(key)) << key;
  EXPECT_TRUE(built["destination"].is_string());
  EXPECT_TRUE(built["entity_key"].is_string());
  EXPECT_TRUE(built["kind"].is_string());
  EXPECT_NO_THROW(json::to_text(built));
}

// How often the list builders produced something, so the run is known to reach them.
struct Reached {
  // Records produced per builder, summed over all rounds.
  std::size_t assignments = 0, resources = 0, grades = 0, forums = 0;
};

// Runs every builder and normaliser on a, b and c. Calls without checks only have to return, so a
// crash or throw surfaces through EXPECT_NO_THROW in the test.
void exercise(const Json& a, const Json& b, const Json& c, RandomJson& random, Reached& reached) {
  // items[1] is the notification item, whose is_unread is checked below.
  std::vector<Json> items = {event_item(a), notification_item(a), message_item(a), announcement_item(a, b, c)};
  // Appends a builder's list to items and adds its size to the matching Reached counter.
  const auto add = [&](std::vector<Json> built, std::size_t& count) {
    count += built.size();
    for (Json& entry : built) items.push_back(std::move(entry));
  };
  // Assignments are read from a reply text the client has checked.
  if (const std::string text = json::to_text(a); json::read(text)) add(assignment_items(text), reached.assignments);
  // Unlike assignments, resources take the text of a with no read check.
  add(resource_items(json::to_text(a), b, MAX_RESOURCES), reached.resources);
  add(published_grade_items(a, b), reached.grades);
  for (const Json& built : items) expect_item_shape(built);
  EXPECT_TRUE(items[1]["is_unread"].is_boolean());

  // Grade records keep a fixed nine-key shape whatever the input.
  for (const Json& record : course_grade_items(a, b)) {
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(9u, record.size());
  }
  // Every module returned must be a forum. The count shows the modules reply shape reaches this
  // filter.
  for (const Json& module : testing::forum_modules_of(a)) {
    EXPECT_EQ(Json("forum"), module["modname"]);
    ++reached.forums;
  }
  const std::string status = submission_status(a);
  EXPECT_TRUE(status == "submitted" || status == "graded" || status == "reopened" || status == "not_submitted" ||
              status == "unknown")
      << status;

  const Json summary = course_summary(a);
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(5u, summary.size());
  EXPECT_TRUE(summary["name"].is_string());
  EXPECT_FALSE(summary["name"].get<std::string>().empty());
  EXPECT_TRUE(summary["instructor"].is_null() || summary["instructor"].is_string());

  // Backfilled course names must not break the item shape, which is checked again afterwards.
  backfill_course_names(items, CourseList({summary, course_summary(b)}));
  for (const Json& built : items) expect_item_shape(built);
  EXPECT_LE(actionable_assignments(items).size(), MAX_ACTIONABLE_ASSIGNMENTS);
  EXPECT_LE(deduplicate_grade_records(items).size(), items.size());

  const Json display = normalized_grade_display(a);
  EXPECT_TRUE(display.is_null() || display.is_string());
  // These results are discarded; the calls only need to return without crashing or throwing.
  numeric_grade_text(&a);
  value_identifier(a);
  timestamp_value(a);
  entity_key(random.text(), a, b, random.text());
  if (a.is_string()) {
    timestamp_is_today(a.get<std::string>());
    if (auto text = plain_feedback(a.get<std::string>())) {
      EXPECT_FALSE(text->empty());
    }
  }
  with_section(item(a, "kind", b, c, a, b, ""), random.text());

  auto sections = normalize_sections(a);
  const Json supported = capability_support(a);
  EXPECT_EQ(9u, supported.size());
  std::vector<std::string> lines = {random.text(), random.text(), random.text()};
  lines = aggregate_failures(std::move(lines));
  section_error_code(random.text());
  SectionMeta meta = {{"grades", b}, {"schedule", c}};
  // When normalize_sections gives no set, a set holding only grades is used, so
  // build_section_results still runs.
  const Json results =
      build_section_results(sections ? *sections : std::set<std::string>{"grades"}, {}, supported, lines, meta);
  EXPECT_TRUE(results.is_object());

  // a and b are const, so the fitting functions, which change their payload, work on copies.
  Json payload = a;
  fit_dashboard_payload(payload);
  payload = b;
  fit_course_payload(payload);
}

// 3000 rounds from a fixed seed, so a failing input recurs on each run with the same library.
TEST(BuildersProperty, ArbitraryJsonNeverCrashesOrThrows) {
  RandomJson random(7);
  Reached reached;
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds use a reply shape the list builders walk. Even rounds use an arbitrary value up
    // to five levels deep.
    const Json a = round % 2 ? random.reply() : random.value(5);
    const Json b = random.value(3);
    const Json c = random.value(3);
    // The replace handler lets the failing input be printed even when a generated string cannot be
    // written strictly.
    EXPECT_NO_THROW(exercise(a, b, c, random, reached)) << a.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Stops at the first failure so one bad case does not repeat through all remaining rounds.
    if (::testing::Test::HasFailure()) break;
  }
  // Lower bounds prove the generator reaches each list builder. A change that drops these counts
  // would weaken the test without failing any per-round check.
  EXPECT_GT(reached.assignments, 100u);
  EXPECT_GT(reached.resources, 50u);
  EXPECT_GT(reached.grades, 100u);
  EXPECT_GT(reached.forums, 20u);
}

}  // namespace
}  // namespace orvo
