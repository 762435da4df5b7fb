/*
 * Tests the builders that turn LMS web-service records into dashboard items: calendar events,
 * assignments, notifications, conversations, forum announcements, course resources and forum
 * modules. It also tests the submission status, the backfilling of course names, and the window of
 * actionable assignments. Most tests parse a literal reply with json_of, build one item, and
 * compare either its serialized text or single fields. Others run sample replies from the test LMS
 * support code. Links under ORIGIN become site-relative destinations, and "lms:"-prefixed entity
 * keys are made from them. resource_items and ForumModules read the same course-contents text, so
 * several tests check both lists from one reply.
 */
#include <gtest/gtest.h>

#include "assembly/forum_modules.hpp"
#include "assembly/item_builders.hpp"
#include "assembly/view_common.hpp"
#include "assembly/json_text.hpp"
#include "platform/json/writer.hpp"
#include "support/test_lms.hpp"

namespace orvo {
namespace {

using testing::forum_modules_of;
using testing::json_of;

// The fixed LMS origin the tests are built with.
const std::string ORIGIN = ORVO_LMS_ORIGIN_TEXT;

// The url under ORIGIN is cut down to its path, which gives both the destination and the "lms:"
// key. The nested course object supplies id and name, and the action object leaves no trace in the
// item.
TEST(EventItem, ReadsACalendarActionEventWithItsCourseObject) {
  Json event = json_of(R"j({"id":88,"name":"Essay 1 is due","eventtype":"due","timestart":1709341200,
    "url":")j" + ORIGIN + R"j(/mod/assign/view.php?id=57","course":{"id":12,"fullname":"Biology 2","shortname":"B2"},
    "action":{"name":"Add submission","actionable":true}})j");
  EXPECT_EQ(R"j({"course_id":12,"course_name":"Biology 2","destination":"/mod/assign/view.php?id=57",)j"
            R"j("entity_key":"lms:/mod/assign/view.php?id=57","id":88,"kind":"assignment",)j"
            R"j("timestamp":"2024-03-02T01:00:00Z","title":"Essay 1 is due"})j",
            json::to_text(event_item(event)));
}

TEST(EventItem, TopLevelCourseKeysWinAndMissingOnesFallBack) {
  struct Case {
    const char* event;
    Json course_id;
    Json course_name;
  };
  // A top-level courseid or coursefullname wins as soon as the key is present, even when it holds
  // null: courseid null yields null, not the nested 6. A missing name falls back to the nested
  // fullname. The default "Course" is used only when no name key is held anywhere, including when
  // course is not an object.
  const Case cases[] = {
      {R"j({"courseid":5,"coursefullname":"Top","course":{"id":6,"fullname":"Nested"}})j", 5, "Top"},
      {R"j({"courseid":null,"course":{"id":6,"fullname":"Nested"}})j", nullptr, "Nested"},
      {R"j({"coursefullname":"Top","course":{"id":"6"}})j", "6", "Top"},
      {R"j({"course":{"fullname":null}})j", nullptr, nullptr},
      {R"j({"course":[6]})j", nullptr, "Course"},
      {R"j({})j", nullptr, "Course"},
  };
  for (const Case& c : cases) {
    Json built = event_item(json_of(c.event));
    EXPECT_EQ(c.course_id, built["course_id"]) << c.event;
    EXPECT_EQ(c.course_name, built["course_name"]) << c.event;
  }
}

TEST(EventItem, KeepsHeldValuesAndDefaultsMissingOnes) {
  // A name key holding null stays null, and only a missing name gets "Due item".
  EXPECT_EQ(Json(nullptr), event_item(json_of(R"j({"name":null})j"))["title"]);
  EXPECT_EQ(Json("Due item"), event_item(json_of("{}"))["title"]);
  // With no url, the key is built as "assignment:course:id", with null for the missing course.
  EXPECT_EQ(Json("assignment:null:31"), event_item(json_of(R"j({"id":31})j"))["entity_key"]);
  // A non-object event yields every default, with kind "assignment" and an empty destination.
  EXPECT_EQ(R"j({"course_id":null,"course_name":"Course","destination":"","entity_key":"assignment:null:null",)j"
            R"j("id":null,"kind":"assignment","timestamp":null,"title":"Due item"})j",
            json::to_text(event_item(json_of("[1,2]"))));
}

TEST(AssignmentItems, WalksCoursesAndLinksByCourseModule) {
  Json reply = json_of(R"j({"courses":[
      {"id":12,"fullname":"Biology 2","assignments":[
        {"id":3,"cmid":57,"name":"Lab report","duedate":1709341200},
        {"id":9,"cmid":null,"name":"Null cmid"},
        {"id":9,"name":"No cmid"},
        {"cmid":"57"}]},
      {"id":13,"assignments":{}},
      {"id":14},
      {"id":15,"assignments":[{"cmid":1}]}],
    "warnings":[]})j");
  // Only courses whose assignments field is an array contribute. An integer cmid sets the link. A
  // null cmid gives 0, a missing cmid falls back to the assignment id, and a text cmid with no id
  // also gives 0. The result is five items.
  std::vector<Json> items = assignment_items(json::to_text(reply));
  ASSERT_EQ(5u, items.size());
  EXPECT_EQ(R"j({"course_id":12,"course_name":"Biology 2","destination":"/mod/assign/view.php?id=57",)j"
            R"j("entity_key":"lms:/mod/assign/view.php?id=57","id":3,"kind":"assignment",)j"
            R"j("timestamp":"2024-03-02T01:00:00Z","title":"Lab report"})j",
            json::to_text(items[0]));
  EXPECT_EQ(Json("/mod/assign/view.php?id=0"), items[1]["destination"]);
  EXPECT_EQ(Json("/mod/assign/view.php?id=9"), items[2]["destination"]);
  EXPECT_EQ(Json("/mod/assign/view.php?id=0"), items[3]["destination"]);
  // Items linked to id 0 share one destination and therefore one entity key. The builder does not
  // tell them apart.
  EXPECT_EQ(items[1]["entity_key"], items[3]["entity_key"]);
  EXPECT_EQ(Json("Assignment"), items[3]["title"]);
  EXPECT_EQ(Json(nullptr), items[3]["timestamp"]);
  EXPECT_EQ(Json("Course"), items[4]["course_name"]);
  // courses as an object, or a top-level array, yields no items.
  EXPECT_TRUE(assignment_items(R"j({"courses":{"id":1}})j").empty());
  EXPECT_TRUE(assignment_items("[]").empty());
}

TEST(NotificationItem, ReadsAPopupNotification) {
  Json notification = json_of(R"j({"id":501,"useridfrom":2,"subject":"New grade: Essay 1",
    "shortenedsubject":"New grade","text":"x","fullmessage":"Your essay was graded.",
    "fullmessagehtml":"<p>Your essay was graded.</p>","smallmessage":"<p>Your <b>essay</b> was graded.</p>",
    "contexturl":")j" + ORIGIN + R"j(/mod/assign/view.php?id=57#grade","contexturlname":"Essay 1",
    "timecreated":1709341200,"read":false,"deleted":false})j");
  // The #grade fragment is dropped from contexturl. The title is the subject, and the detail is
  // the first held message text with its tags stripped. read false gives is_unread true. A
  // notification carries no course, so course_id is null and course_name the default.
  EXPECT_EQ(R"j({"course_id":null,"course_name":"Course","destination":"/mod/assign/view.php?id=57",)j"
            R"j("detail":"Your essay was graded.","entity_key":"lms:/mod/assign/view.php?id=57","id":501,)j"
            R"j("is_unread":true,"kind":"notification","timestamp":"2024-03-02T01:00:00Z",)j"
            R"j("title":"New grade: Essay 1"})j",
            json::to_text(notification_item(notification)));
}

TEST(NotificationItem, TellsReadFromUnread) {
  struct Case {
    const char* notification;
    bool unread;
  };
  // A present read decides: 0 or false means unread, and 1, 1.0 or true means read, whatever
  // isread says. read null, or neither key, counts as unread. isread true on its own marks the
  // notification read.
  const Case cases[] = {
      {R"j({"read":1})j", false},
      {R"j({"read":0})j", true},
      {R"j({"read":0,"isread":true})j", true},
      {R"j({"read":true})j", false},  // Moodle's popup notifications carry a boolean
      {R"j({"read":false,"isread":true})j", true},
      {R"j({"read":true,"isread":false})j", false},
      {R"j({"read":1.0,"isread":true})j", false},
      {R"j({"read":"1","isread":false})j", true},
      {R"j({"read":null})j", true},
      {R"j({"isread":true})j", false},
      {R"j({})j", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Json(c.unread), notification_item(json_of(c.notification))["is_unread"]) << c.notification;
}

TEST(NotificationItem, TakesTitleAndDetailFromTheFirstHeldKey) {
  // The title and the detail each come from the first key present, even when it is null. A null
  // subject blocks the fallback to title, and a null smallmessage blocks fullmessage, so no detail
  // key is written at all.
  Json null_subject = notification_item(json_of(R"j({"subject":null,"title":"T","smallmessage":null,"fullmessage":"F"})j"));
  EXPECT_EQ(Json(nullptr), null_subject["title"]);
  EXPECT_FALSE(null_subject.contains("detail"));
  // With no subject, title supplies the title, contextname gives the course name, and the
  // fullmessage detail is trimmed.
  Json titled = notification_item(json_of(R"j({"title":"T","contextname":"Biology","fullmessage":"  F  "})j"));
  EXPECT_EQ(Json("T"), titled["title"]);
  EXPECT_EQ(Json("Biology"), titled["course_name"]);
  EXPECT_EQ(Json("F"), titled["detail"]);
  EXPECT_EQ(Json("LMS notification"), notification_item(json_of("{}"))["title"]);
}

TEST(MessageItem, ReadsAConversation) {
  Json conversation = json_of(R"j({"id":12,"name":"","type":1,"membercount":2,"timemodified":1709341200,
    "members":[{"id":2,"fullname":"Me Myself","iscurrentuser":true},{"id":7,"fullname":"Jo Reyes","iscurrentuser":false}],
    "messages":[{"id":1,"text":"<p>first</p>"},{"id":2,"text":"<p>See you at 10</p>"}]})j");
  // The conversation id builds the convid link. The title is the first member who is not the
  // current user. The detail is the last message's text with its tags stripped. course_name is
  // fixed to "Messages".
  EXPECT_EQ(R"j({"course_id":null,"course_name":"Messages","destination":"/message/index.php?convid=12",)j"
            R"j("detail":"See you at 10","entity_key":"lms:/message/index.php?convid=12","id":12,)j"
            R"j("kind":"message","timestamp":"2024-03-02T01:00:00Z","title":"Jo Reyes"})j",
            json::to_text(message_item(conversation)));
}

TEST(MessageItem, ChoosesTheTitle) {
  struct Case {
    const char* conversation;
    const char* title;
  };
  // A non-blank string name wins and is not trimmed. Otherwise the first usable member who is not
  // the current user is taken. Blank names, non-string names and non-object members are skipped.
  // Only the boolean true marks the current user, so "true" as text still counts Kai. With no
  // usable name, the title is "Recent message".
  const Case cases[] = {
      {R"j({"name":" Study group ","members":[{"fullname":"X"}]})j", " Study group "},
      {R"j({"name":"  ","members":[{"fullname":"Me","iscurrentuser":true},{"fullname":"Jo Reyes"}]})j", "Jo Reyes"},
      {R"j({"members":[{"fullname":" "},{"fullname":5},"x",{"fullname":"Kai","iscurrentuser":"true"}]})j", "Kai"},
      {R"j({"name":7,"members":{}})j", "Recent message"},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.title), message_item(json_of(c.conversation))["title"]) << c.conversation;
}

TEST(MessageItem, LinksOnlyByIntegerIdsAndFindsTheLastMessage) {
  // Only an integer id is linked: 12.0, or a non-object conversation, yields convid 0.
  EXPECT_EQ(Json("/message/index.php?convid=0"), message_item(json_of(R"j({"id":12.0})j"))["destination"]);
  EXPECT_EQ(Json("/message/index.php?convid=0"), message_item(json_of("null"))["destination"]);
  // Message text is cut to 2000 characters.
  Json long_text = message_item(json_of(R"j({"messages":[{"text":")j" + std::string(2500, 'a') + R"j("}]})j"));
  EXPECT_EQ(2000u, long_text["detail"].get<std::string>().size());
  // With no messages, lastmessage is used. A last message uses its text, falls back to its message
  // key, and without either uses lastmessage. A held null text writes no detail.
  EXPECT_EQ(Json("last"), message_item(json_of(R"j({"messages":[],"lastmessage":"last"})j"))["detail"]);
  EXPECT_EQ(Json("m"), message_item(json_of(R"j({"messages":[{"message":"m"}],"lastmessage":"l"})j"))["detail"]);
  EXPECT_EQ(Json("l"), message_item(json_of(R"j({"messages":[{"id":1}],"lastmessage":"l"})j"))["detail"]);
  EXPECT_FALSE(message_item(json_of(R"j({"messages":[{"text":null}],"lastmessage":"l"})j")).contains("detail"));
}

TEST(MessageItem, MoodlesConversationsOpenThemselvesAndAreTimedByTheirLatestMessage) {
  // Moodle's conversation records carry no timemodified; `messages` holds the latest message.
  const Json reply = test::sample_reply("core_message_get_conversations");
  // Pairs each destination with its timestamp, so that both the link and the time taken from the
  // latest message are checked in reply order.
  std::vector<std::pair<std::string, Json>> built;
  for (const Json& conversation : reply["conversations"]) {
    Json item = message_item(conversation);
    built.emplace_back(item["destination"].get<std::string>(), item["timestamp"]);
  }
  EXPECT_EQ((std::vector<std::pair<std::string, Json>>{{"/message/index.php?convid=4410", "2026-12-14T10:40:00Z"},
                                                       {"/message/index.php?convid=4388", "2026-12-13T11:40:00Z"},
                                                       {"/message/index.php?convid=4302", "2026-12-10T13:40:00Z"},
                                                       {"/message/index.php?convid=4120", "2026-12-05T13:40:00Z"}}),
            built);
}

TEST(MessageItem, TimestampIsTimemodifiedElseTheLatestIntegerMessageTime) {
  struct Case {
    const char* conversation;
    Json timestamp;
  };
  // A timemodified key wins even when it is null. Otherwise the timestamp is the largest integer
  // timecreated among the object messages. Floats, texts and non-objects are skipped, so the
  // fourth case takes 1709341200. A messages object, or a non-object conversation, gives null.
  const Case cases[] = {
      {R"j({"timemodified":1709341200,"messages":[{"timecreated":1797244800}]})j", "2024-03-02T01:00:00Z"},
      {R"j({"timemodified":null,"messages":[{"timecreated":1797244800}]})j", nullptr},
      {R"j({"messages":[{"timecreated":1709341200},{"timecreated":1797244800},{"timecreated":1709000000}]})j",
       "2026-12-14T10:40:00Z"},
      {R"j({"messages":[{"timecreated":1797244800.0},{"timecreated":"1797244800"},[1],{"timecreated":1709341200}]})j",
       "2024-03-02T01:00:00Z"},
      {R"j({"messages":[{"timecreated":null},{"id":4}]})j", nullptr},
      {R"j({"messages":[]})j", nullptr},
      {R"j({"messages":{"timecreated":1709341200}})j", nullptr},
      {R"j({})j", nullptr},
      {R"j([1])j", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(c.timestamp, message_item(json_of(c.conversation))["timestamp"]) << c.conversation;
}

// The course both the announcement and the resource tests read. It supplies course_id, course_name
// and instructor.
const Json COURSE = json_of(R"j({"entity_key":"course:12","id":12,"instructor":"Ana Cruz","name":"Biology 2",
  "short_name":"B2"})j");

TEST(AnnouncementItem, ReadsAForumDiscussion) {
  Json discussion = json_of(R"j({"id":77,"discussion":40,"name":"Week 3","subject":"Week 3 plan","created":1709000000,
    "timemodified":1709341200,"message":"<p>Read chapter 3.</p>","messageformat":1})j");
  Json forum = json_of(R"j({"id":31,"instance":8,"modname":"forum","name":"Announcements"})j");
  // A positive integer discussion links to the discussion page. subject wins over name as the
  // title. timemodified wins over created. The HTML message becomes the excerpt. The item is
  // marked section "announcements".
  EXPECT_EQ(R"j({"course_id":12,"course_name":"Biology 2","destination":"/mod/forum/discuss.php?d=40",)j"
            R"j("entity_key":"lms:/mod/forum/discuss.php?d=40","excerpt":"Read chapter 3.","id":77,)j"
            R"j("instructor":"Ana Cruz","kind":"announcement","section":"announcements",)j"
            R"j("timestamp":"2024-03-02T01:00:00Z","title":"Week 3 plan"})j",
            json::to_text(announcement_item(discussion, COURSE, forum)));
}

TEST(AnnouncementItem, FallsBackForLinkTitleAndTime) {
  // With no discussion, the link goes to the forum page by instance when the forum has no id. A
  // created of 0 is still converted, to the epoch. An empty course gives the default name and
  // writes no instructor key.
  Json by_instance = announcement_item(json_of(R"j({"name":"N","created":0})j"), json_of("{}"),
                                       json_of(R"j({"instance":8})j"));
  EXPECT_EQ(Json("/mod/forum/view.php?id=8"), by_instance["destination"]);
  EXPECT_EQ(Json("N"), by_instance["title"]);
  EXPECT_EQ(Json("1970-01-01T00:00:00Z"), by_instance["timestamp"]);
  EXPECT_EQ(Json("Course"), by_instance["course_name"]);
  EXPECT_FALSE(by_instance.contains("instructor"));
  // A url under ORIGIN gives the same path. With neither subject nor name, the title is "Course
  // announcement", and with no times the timestamp is null.
  Json own_link = announcement_item(
      json_of(R"j({"discussion":40,"url":")j" + ORIGIN + R"j(/mod/forum/discuss.php?d=40"})j"), COURSE,
      json_of(R"j({"id":31})j"));
  EXPECT_EQ(Json("/mod/forum/discuss.php?d=40"), own_link["destination"]);
  EXPECT_EQ(Json("Course announcement"), own_link["title"]);
  EXPECT_EQ(Json(nullptr), own_link["timestamp"]);
  // A forum id key holding null wins over instance and links to id 0.
  EXPECT_EQ(Json("/mod/forum/view.php?id=0"),
            announcement_item(json_of("{}"), COURSE, json_of(R"j({"id":null,"instance":8})j"))["destination"]);
}

TEST(AnnouncementItem, LinksToItsDiscussionWhenTheRecordNamesOne) {
  const Json forum = json_of(R"j({"id":31,"instance":8,"modname":"forum"})j");
  struct Case {
    const char* discussion;
    const char* destination;
  };
  // Only a positive integer discussion builds the discussion link. A fragment in the url is
  // dropped, and an empty url is ignored. Zero, negative, float, text and null all link to the
  // forum page by its id 31.
  const Case cases[] = {
      {R"j({"discussion":40})j", "/mod/forum/discuss.php?d=40"},
      {R"j({"discussion":40,"url":")j" ORVO_LMS_ORIGIN_TEXT R"j(/mod/forum/discuss.php?d=40#p77"})j",
       "/mod/forum/discuss.php?d=40"},
      {R"j({"discussion":40,"url":""})j", "/mod/forum/discuss.php?d=40"},
      {R"j({"discussion":0})j", "/mod/forum/view.php?id=31"},
      {R"j({"discussion":-40})j", "/mod/forum/view.php?id=31"},
      {R"j({"discussion":40.0})j", "/mod/forum/view.php?id=31"},
      {R"j({"discussion":"40"})j", "/mod/forum/view.php?id=31"},
      {R"j({"discussion":null})j", "/mod/forum/view.php?id=31"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Json(c.destination), announcement_item(json_of(c.discussion), COURSE, forum)["destination"]) << c.discussion;

  // Moodle's discussions, each on its own page with its own entity key.
  const Json reply = test::sample_reply("mod_forum_get_forum_discussions");
  std::vector<std::string> keys;
  // Each sample discussion must get its own key from its discussion number, kept in reply order.
  for (const Json& discussion : reply["discussions"])
    keys.push_back(announcement_item(discussion, COURSE, forum)["entity_key"].get<std::string>());
  EXPECT_EQ((std::vector<std::string>{"lms:/mod/forum/discuss.php?d=3310", "lms:/mod/forum/discuss.php?d=3302",
                                      "lms:/mod/forum/discuss.php?d=3288"}),
            keys);
}

TEST(ResourceItems, KeepsLinkedResourceModules) {
  Json contents = json_of(R"j([
    {"id":1,"name":"Week 1","modules":[
      {"id":101,"name":"Syllabus","modname":"url","url":")j" + ORIGIN + R"j(/mod/url/view.php?id=101"},
      {"id":102,"name":"Label","modname":"label","url":")j" + ORIGIN + R"j(/mod/label/view.php?id=102"},
      {"id":103,"name":"Notes","modname":"page","contents":[
        {"type":"file","fileurl":")j" + ORIGIN + R"j(/webservice/pluginfile.php/1/mod_page/content/notes.html"}]},
      {"id":104,"name":"Slides","modname":"resource","contents":[
        {"type":"file","fileurl":")j" + ORIGIN + R"j(/pluginfile.php/9/mod_resource/content/1/slides.pdf"}]},
      {"id":105,"modname":"folder","url":"https://elsewhere.example/x"},
      {"id":106,"modname":"Page","url":")j" + ORIGIN + R"j(/mod/page/view.php?id=106"},
      {"id":107,"name":"Forum","modname":"forum","url":")j" + ORIGIN + R"j(/mod/forum/view.php?id=107"}]},
    {"id":2,"modules":{}},
    {"id":3}])j");
  // Kept: the url module, and the resource whose file lies under /pluginfile.php. Dropped: the
  // label, the page whose file lies under /webservice/pluginfile.php, the folder linking to
  // another host, the capitalised "Page" and the forum. resource_kind is the modname, and the
  // timestamp is always null.
  std::vector<Json> items = resource_items(json::to_text(contents), COURSE, MAX_RESOURCES);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(R"j({"course_id":12,"course_name":"Biology 2","destination":"/mod/url/view.php?id=101",)j"
            R"j("entity_key":"lms:/mod/url/view.php?id=101","id":101,"instructor":"Ana Cruz","kind":"resource",)j"
            R"j("resource_kind":"url","section":"resources","timestamp":null,"title":"Syllabus"})j",
            json::to_text(items[0]));
  EXPECT_EQ(Json("/pluginfile.php/9/mod_resource/content/1/slides.pdf"), items[1]["destination"]);
  EXPECT_EQ(Json("resource"), items[1]["resource_kind"]);
  // An object reply yields no resources.
  EXPECT_TRUE(resource_items("{}", COURSE, MAX_RESOURCES).empty());

  // Only the modname "forum", in exactly that case, is returned as a forum module. "Forum" is not.
  std::vector<Json> forums = forum_modules_of(contents);
  ASSERT_EQ(1u, forums.size());
  EXPECT_EQ(Json(107), forums[0]["id"]);
  EXPECT_TRUE(forum_modules_of(json_of(R"j([{"modules":[{"modname":"Forum"}]}])j")).empty());
}

TEST(ResourceItems, ModulesTheStudentCannotOpenAreLeftOut) {
  // Moodle's contents with its section of restricted modules: a forum and a file.
  Json contents = test::sample_reply("core_course_get_contents");
  // Appends the restricted sections to the sample contents, so that their modules have to be
  // filtered out of both lists.
  for (const Json& section : test::sample_reply("core_course_get_contents__restricted")) contents.push_back(section);
  std::vector<Json> ids;
  for (const Json& item : resource_items(json::to_text(contents), COURSE, MAX_RESOURCES)) ids.push_back(item["id"]);
  EXPECT_EQ(Json::array({8795, 8796, 8797, 8798}), Json(ids));
  ids.clear();
  for (const Json& module : forum_modules_of(contents)) ids.push_back(module["id"]);
  EXPECT_EQ(Json::array({8790, 8791}), Json(ids));

  // Only the boolean false hides a module.
  struct Case {
    const char* uservisible;
    bool listed;
  };
  // Only a uservisible holding the boolean false hides a module. 0, null, the text "false" and a
  // missing key all leave it listed.
  const Case cases[] = {{"false", false}, {"true", true}, {"0", true}, {"null", true}, {"\"false\"", true}, {"", true}};
  for (const Case& c : cases) {
    // The empty case writes no uservisible key at all.
    const std::string field = *c.uservisible ? std::string(R"j(,"uservisible":)j") + c.uservisible : "";
    Json one = json_of(R"j([{"modules":[{"id":5,"modname":"url","url":")j" + ORIGIN + R"j(/mod/url/view.php?id=5")j" +
                       field + R"j(},{"id":6,"modname":"forum","instance":9)j" + field + "}]}]");
    EXPECT_EQ(c.listed ? 1u : 0u, resource_items(json::to_text(one), COURSE, MAX_RESOURCES).size()) << c.uservisible;
    EXPECT_EQ(c.listed ? 1u : 0u, forum_modules_of(one).size()) << c.uservisible;
  }
}

TEST(ResourceItems, RecordsOfOtherShapesArePassedOverAndTheLimitStopsTheWalk) {
  const std::string link = R"j("url":")j" + ORIGIN + "/mod/url/view.php?id=";
  struct Case {
    std::string reply;
    std::size_t limit;
    Json resources;  // ids
    Json forums;     // ids
  };
  // Sections that are not objects, or whose modules are not an array, are skipped. Modules that
  // are not objects, or whose modname is not a string, are skipped too. A hidden page is dropped
  // despite its link. A page whose contents is an object is dropped. A page is linked by its first
  // fileurl, and later ones are ignored.
  const Case cases[] = {
      {"{}", 30, Json::array(), Json::array()},
      {"[1,\"s\",null,[],{\"modules\":7},{\"modules\":{\"0\":{}}},{\"modules\":null}]", 30, Json::array(), Json::array()},
      // Modules that are not objects, or objects of the wrong kind of fields.
      {R"j([{"modules":[1,"url",null,[{"modname":"url"}],{"modname":["forum"]},{"id":1,"modname":"url",)j" + link +
           R"j(1"},{"id":2,"modname":"forum","instance":5}]},{"modules":[{"id":3,"modname":"page",)j" + link +
           R"j(3","uservisible":false},{"id":4,"modname":"page","contents":{"url":"x"}},{"id":5,"modname":"page",)j" +
           R"j("contents":[{"fileurl":")j" + ORIGIN + R"j(/pluginfile.php/5"},{"fileurl":"ignored"}]}]}])j",
       30, Json::array({1, 5}), Json::array({2})},
      // More resources than the limit: the first ones are kept.
      {R"j([{"modules":[{"id":1,"modname":"url",)j" + link + R"j(1"},{"id":2,"modname":"folder",)j" + link +
           R"j(2"}]},{"modules":[{"id":3,"modname":"url",)j" + link + R"j(3"}]}])j",
       2, Json::array({1, 2}), Json::array()},
  };
  // With a limit of 2, the walk stops after the first two resources, even across sections. Forum
  // modules are read separately and do not count toward the limit.
  for (const Case& c : cases) {
    Json ids = Json::array();
    for (const Json& item : resource_items(c.reply, COURSE, c.limit)) ids.push_back(item["id"]);
    EXPECT_EQ(c.resources, ids) << c.reply;
    ids = Json::array();
    // Drives ForumModules by hand, calling next until it returns nothing, so the cursor is tested
    // directly on the reply text.
    ForumModules forums(c.reply);
    while (std::optional<Json> module = forums.next()) ids.push_back((*module)["id"]);
    EXPECT_EQ(c.forums, ids) << c.reply;
  }
}

TEST(SubmissionStatus, NormalisesTheStatusOfOwnAndGroupSubmissions) {
  struct Case {
    const char* reply;
    const char* status;
  };
  // lastattempt.submission wins. teamsubmission is used only when that key is absent, so a null
  // submission blocks it. A top-level submission is read when lastattempt holds no submission key.
  // "new" maps to not_submitted, or to "reopened" when the feedback grade is the integer -1.
  // Status matching is case-sensitive, so "New" and "draft" give "unknown". A non-string status,
  // or a malformed shape, gives not_submitted.
  const Case cases[] = {
      {R"j({"lastattempt":{"submission":{"status":"submitted"}}})j", "submitted"},
      {R"j({"lastattempt":{"submission":{"status":"graded"}},"feedback":{"grade":-1}})j", "graded"},
      {R"j({"lastattempt":{"submission":{"status":"reopened"}}})j", "reopened"},
      // Group assignments carry the submission as the team's.
      {R"j({"lastattempt":{"teamsubmission":{"status":"submitted"},"submissiongroup":4}})j", "submitted"},
      {R"j({"lastattempt":{"submission":{"status":"new"},"teamsubmission":{"status":"submitted"}}})j",
       "not_submitted"},
      {R"j({"lastattempt":{"submission":null,"teamsubmission":{"status":"submitted"}}})j", "not_submitted"},
      {R"j({"lastattempt":{},"submission":{"status":"new"},"feedback":{"grade":-1}})j", "reopened"},
      {R"j({"lastattempt":{},"submission":{"status":"new"},"feedback":{"grade":-1.0}})j", "not_submitted"},
      {R"j({"submission":{"status":"New"}})j", "unknown"},
      {R"j({"submission":{"status":"noattempt"}})j", "not_submitted"},
      {R"j({"submission":{"status":"draft"}})j", "unknown"},
      {R"j({"submission":{"status":5}})j", "not_submitted"},
      {R"j({})j", "not_submitted"},
      {R"j("x")j", "not_submitted"},
      {R"j({"lastattempt":["x"],"submission":[{"status":"submitted"}]})j", "not_submitted"},
      {R"j({"lastattempt":{"submission":"submitted"},"submission":{"status":"graded"}})j", "not_submitted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, submission_status(json_of(c.reply))) << c.reply;
    // The reply is read with only the parts the status is made of.
    EXPECT_EQ(c.status, submission_status(read_record(c.reply, submission_status_parts()))) << c.reply;
  }
}

TEST(BackfillCourseNames, FillsDefaultNamesAndMissingInstructors) {
  std::vector<Json> courses = {json_of(R"j({"id":"5","name":"Text id","instructor":"Nope"})j"),
                               json_of(R"j({"id":5,"name":"Chemistry","instructor":"Dr. Lee"})j"),
                               json_of(R"j({"id":6,"name":7,"instructor":null})j")};
  std::vector<Json> items = {
      json_of(R"j({"course_id":5,"course_name":"Course"})j"),
      json_of(R"j({"course_id":5,"course_name":"Biology","instructor":"  "})j"),
      json_of(R"j({"course_id":5,"course_name":" Course ","instructor":"Kept"})j"),
      json_of(R"j({"course_id":"5","course_name":"Course"})j"),
      json_of(R"j({"course_id":6})j"),
      json_of(R"j({"course_id":9,"course_name":"Course"})j"),
      json_of(R"j({"course_id":5,"course_name":null,"instructor":3})j"),
  };
  // A course matches an item only when both ids are integers and equal, so the text ids on either
  // side match nothing. The default "Course", or a null name, is replaced. Other names, including
  // a padded " Course ", are kept. A blank or non-string instructor is replaced, and a non-blank
  // one is kept.
  backfill_course_names(items, CourseList(courses));
  EXPECT_EQ(json_of(R"j({"course_id":5,"course_name":"Chemistry","instructor":"Dr. Lee"})j"), items[0]);
  EXPECT_EQ(json_of(R"j({"course_id":5,"course_name":"Biology","instructor":"Dr. Lee"})j"), items[1]);
  EXPECT_EQ(json_of(R"j({"course_id":5,"course_name":" Course ","instructor":"Kept"})j"), items[2]);
  EXPECT_EQ(json_of(R"j({"course_id":"5","course_name":"Course"})j"), items[3]);
  // Course 6 has a non-string name and a null instructor, so item 6 gets no new keys. Item 9
  // matches no course and is left alone.
  EXPECT_EQ(json_of(R"j({"course_id":6})j"), items[4]);
  EXPECT_EQ(json_of(R"j({"course_id":9,"course_name":"Course"})j"), items[5]);
  EXPECT_EQ(json_of(R"j({"course_id":5,"course_name":"Chemistry","instructor":"Dr. Lee"})j"), items[6]);
}

TEST(BackfillCourseNames, TheFirstCourseWithTheItemsIntegerIdFillsIt) {
  std::vector<Json> courses = {json_of(R"j({"id":7.0,"name":"Float id"})j"),
                               json_of(R"j({"id":7,"name":"First","instructor":"Dr. Ames"})j"),
                               json_of(R"j({"id":7,"name":"Second","instructor":"Dr. Berg"})j"),
                               json_of(R"j({"id":18446744073709551615,"name":"Beyond 64-bit"})j")};
  // The first course with the integer id fills the item, and later courses with the same id do
  // not. The float id 7.0, on a course or an item, matches nothing, and neither does the large id.
  std::vector<Json> items = {json_of(R"j({"course_id":7,"course_name":"Course"})j"),
                             json_of(R"j({"course_id":7.0,"course_name":"Course"})j"),
                             json_of(R"j({"course_id":18446744073709551615,"course_name":"Course"})j")};
  const std::vector<Json> unmatched(items.begin() + 1, items.end());
  backfill_course_names(items, CourseList(courses));
  EXPECT_EQ(json_of(R"j({"course_id":7,"course_name":"First","instructor":"Dr. Ames"})j"), items[0]);
  EXPECT_EQ(unmatched, std::vector<Json>(items.begin() + 1, items.end()));
}

TEST(ActionableAssignments, KeepsTheTwelveEarliestWithinAWeekEitherSide) {
  using namespace std::chrono;
  const auto now = system_clock::time_point{seconds{1709341200}};  // 2024-03-02T01:00:00Z
  const auto at = [](const char* stamp, int id) {
    return json_of(R"j({"id":)j" + std::to_string(id) + R"j(,"timestamp":)j" + stamp + "}");
  };
  // The window runs from now minus 7 days to now plus 7 days, with both ends included. Times with
  // offsets are compared as instants, and one nanosecond past the end is excluded. Items with
  // null, unparsable or non-string timestamps are dropped. The rest are sorted by time, and equal
  // times keep their input order, which is why id 9 follows id 2.
  std::vector<Json> items = {
      at("\"2024-03-08T01:00:00Z\"", 1),       // 6 days ahead
      at("\"2024-02-25T01:00:00Z\"", 2),       // 6 days ago
      at("\"2024-03-10T01:00:00Z\"", 3),       // 8 days ahead
      at("null", 4),
      at("\"soon\"", 5),
      at("\"2024-02-24T01:00:00Z\"", 6),       // exactly 7 days ago: included
      at("\"2024-03-09T01:00:00.000000001Z\"", 7),  // just beyond 7 days
      at("\"2024-03-08T20:00:00-05:00\"", 8),  // 2024-03-09T01:00:00Z: exactly 7 days ahead
      at("\"2024-02-25T01:00:00Z\"", 9),       // same instant as id 2: after it
      at("1709341200", 10),
  };
  std::vector<Json> due = actionable_assignments_at(items, now);
  std::vector<int> ids;
  for (const Json& entry : due) ids.push_back(entry["id"].get<int>());
  EXPECT_EQ((std::vector<int>{6, 2, 9, 1, 8}), ids);

  std::vector<Json> many;
  // Twenty items spread over five days by i % 5. Sorting stably by day and keeping the first
  // twelve gives three days of four ids each.
  for (int i = 0; i < 20; ++i) many.push_back(at(("\"2024-03-0" + std::to_string(2 + i % 5) + "T01:00:00Z\"").c_str(), i));
  std::vector<Json> first = actionable_assignments_at(many, now);
  ASSERT_EQ(12u, first.size());
  std::vector<int> order;
  for (const Json& entry : first) order.push_back(entry["id"].get<int>());
  EXPECT_EQ((std::vector<int>{0, 5, 10, 15, 1, 6, 11, 16, 2, 7, 12, 17}), order);
}

}  // namespace
}  // namespace orvo
