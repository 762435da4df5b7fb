/*
 * Tests context, which fetches a token's site info and then that user's courses, caching the
 * result per client. The fixture's fake HTTP responder records each call as "function token" and
 * answers from fields that the tests change between calls. Its clock reads `now`, so tests move
 * time by adding to it. The tests show the order of calls, the cache's lifetime and its single
 * entry, and the rules for userid. They also show how hidden courses and the function list are
 * filtered.
 */
#include <gtest/gtest.h>

#include "assembly/course_summary.hpp"
#include "client/web_service.hpp"
#include "../client/fake_lms.hpp"
#include "assembly/site_context.hpp"

namespace orvo {
namespace {

using test::FakeHttpClient;
using test::FakeReply;
using namespace std::chrono_literals;

// A test LMS answering the two context calls per token: the site information
// gives `userid` (a JSON value) and the courses reply is `courses`.
class SiteContextTest : public ::testing::Test {
 protected:
  // The responder reads form pairs by position: the token from pair 0, the function from pair 1
  // and, on the courses call, the userid from pair 5. form.at throws if the form is shorter.
  void SetUp() override {
    http = std::make_shared<FakeHttpClient>();
    http->responder = [this](const test::FakeRequest& request) {
      const FormPairs form = test::decode_form(request.body);
      const std::string& token = form.at(0).second;
      const std::string& function = form.at(1).second;
      calls.push_back(function + " " + token);
      // A reply object with a "message" makes the courses call fail; the client reports it as
      // invalid_response("nope").
      if (fail_courses && function != SITE_INFO_FUNCTION) return FakeReply::json(200, Json{{"message", "nope"}});
      // The site name echoes the token, so a cached entry can be traced back to the token that
      // produced it.
      if (function == SITE_INFO_FUNCTION) return FakeReply::json(200, Json{{"userid", userid}, {"sitename", token}, {"functions", functions}});
      sent_userid = form.at(5).second;
      return FakeReply::json(200, courses);
    };
    // The lambda captures `this`, so each clock reading sees the current value of `now`.
    client = test::client_with(http, [this] { return now; });
    // The call budget must be begun before any call. The cache test begins it again before its
    // third fetch.
    client->begin_budget(32, 45s);
  }
  Result<SiteContext> context(std::string token) { return test::run(orvo::context(*client, std::move(token))); }

  std::shared_ptr<FakeHttpClient> http;
  std::unique_ptr<MoodleClient> client;
  MonotonicClock::time_point now = MonotonicClock::time_point() + 1000h;
  Json userid = 7;
  Json functions = Json::array();
  Json courses = Json::array({Json{{"id", 1}, {"fullname", "Biology"}}});
  bool fail_courses = false;
  std::vector<std::string> calls;
  std::string sent_userid;
};

// The entry still answers at 899 seconds, with no new calls. At 900 seconds it is refetched,
// adding two calls to make four.
TEST_F(SiteContextTest, FetchesWithTwoCallsAndAnswersFromTheCacheFor900Seconds) {
  auto first = context("A");
  ASSERT_TRUE(first);
  EXPECT_EQ((std::vector<std::string>{"core_webservice_get_site_info A", "core_enrol_get_users_courses A"}), calls);
  EXPECT_EQ("7", sent_userid);
  EXPECT_EQ((Json{{"userid", 7}, {"sitename", "A"}, {"functions", Json::array()}}), *first->site_info);
  EXPECT_EQ((std::vector<Json>{course_summary(courses[0])}), first->courses->summaries());

  now += 899s;
  auto second = context("A");
  ASSERT_TRUE(second);
  EXPECT_EQ(2u, calls.size());
  EXPECT_EQ(2u, client->lms_call_count());
  EXPECT_EQ(*first->site_info, *second->site_info);
  EXPECT_EQ(first->courses->summaries(), second->courses->summaries());

  now += 1s;
  client->begin_budget(32, 45s);
  ASSERT_TRUE(context("A"));
  EXPECT_EQ(4u, calls.size());
}

// The client keeps one cached context. Alternating A, B, A fetches each time (three fetches of two
// calls make six calls), and afterwards only A remains cached.
TEST_F(SiteContextTest, TokensUsedAlternatelyFetchEveryTime) {
  ASSERT_TRUE(context("A"));
  ASSERT_TRUE(context("B"));
  ASSERT_TRUE(context("A"));
  EXPECT_EQ(6u, calls.size());
  auto b = client->cached_context("B");
  EXPECT_FALSE(b);
  auto a = client->cached_context("A");
  ASSERT_TRUE(a);
  EXPECT_EQ("A", a->site_info->at("sitename"));
}

// A failed fetch for B neither stores B nor evicts A. This holds both for a courses failure and
// for a userid that is the string "7".
TEST_F(SiteContextTest, AFailedFetchLeavesThePreviousEntry) {
  ASSERT_TRUE(context("A"));
  fail_courses = true;
  auto failed = context("B");
  ASSERT_FALSE(failed);
  EXPECT_EQ(CoreError::invalid_response("nope"), failed.error());
  EXPECT_TRUE(client->cached_context("A"));
  EXPECT_FALSE(client->cached_context("B"));

  fail_courses = false;
  userid = "7";
  auto no_userid = context("B");
  ASSERT_FALSE(no_userid);
  EXPECT_EQ(CoreError::invalid_response("site info omitted userid"), no_userid.error());
  EXPECT_TRUE(client->cached_context("A"));
  EXPECT_FALSE(client->cached_context("B"));
}

// userid must be a JSON integer within the signed 64-bit range: INT64_MAX passes, while 2^63, the
// float 5.0, the string "5" and null are refused. Each case uses a fresh token so the cache cannot
// answer it.
TEST_F(SiteContextTest, AcceptsOnlyASigned64BitIntegerUserid) {
  struct Case {
    Json userid;
    std::optional<std::string> sent;  // none: "site info omitted userid"
  };
  const Case cases[] = {
      {0, "0"},
      {-3, "-3"},
      {9223372036854775807LL, "9223372036854775807"},
      {9223372036854775808ULL, std::nullopt},
      {5.0, std::nullopt},
      {"5", std::nullopt},
      {nullptr, std::nullopt},
  };
  int token = 0;
  for (const Case& c : cases) {
    userid = c.userid;
    sent_userid.clear();
    auto outcome = context("T" + std::to_string(token++));
    if (c.sent) {
      ASSERT_TRUE(outcome) << c.userid.dump();
      EXPECT_EQ(*c.sent, sent_userid);
    } else {
      ASSERT_FALSE(outcome) << c.userid.dump();
      EXPECT_EQ(CoreError::invalid_response("site info omitted userid"), outcome.error());
    }
  }
}

// A site info that is not an object fails right away, after a single request; the courses call is
// never made.
TEST_F(SiteContextTest, ASiteInfoWithoutUseridOrNotAnObjectFails) {
  http->responder = [](const test::FakeRequest&) { return FakeReply::json(200, Json::array({1})); };
  auto outcome = context("A");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(CoreError::invalid_response("site info omitted userid"), outcome.error());
  EXPECT_EQ(1u, http->requests.size());
}

// Only id 1 (0) and id 8 (-0, which is the integer 0) are dropped. false, "0", 0.0, null, a
// missing field and a non-object entry all stay, giving indices 1 to 7.
TEST_F(SiteContextTest, DropsOnlyCoursesWhoseVisibleIsTheInteger0) {
  courses = Json::array({
      Json{{"id", 1}, {"visible", 0}},
      Json{{"id", 2}, {"visible", 1}},
      Json{{"id", 3}, {"visible", false}},
      Json{{"id", 4}, {"visible", "0"}},
      Json{{"id", 5}, {"visible", 0.0}},
      Json{{"id", 6}, {"visible", nullptr}},
      Json{{"id", 7}},
      Json("not a record"),
      Json{{"id", 8}, {"visible", -0}},
  });
  auto outcome = context("A");
  ASSERT_TRUE(outcome);
  std::vector<Json> expected;
  for (std::size_t i : {1, 2, 3, 4, 5, 6, 7}) expected.push_back(course_summary(courses[i]));
  EXPECT_EQ(expected, outcome->courses->summaries());
}

// Plain strings and string "name" fields are kept once each, in order of first appearance, so the
// result is b, a, c. Numbers, empty objects, non-string names and nested arrays are dropped.
TEST_F(SiteContextTest, KeepsEachOfferedFunctionNameOnceInOrderOfFirstAppearance) {
  functions = Json::parse(R"j([{"name":"b"},"a",{"name":"b"},3,{},{"name":7},"a",["c"],{"name":"c"}])j");
  auto outcome = context("A");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(Json::parse(R"j(["b","a","c"])j"), outcome->site_info->at("functions"));
}

// An object instead of an array is not an error: it yields an empty course list, and the context
// is still cached.
TEST_F(SiteContextTest, ACoursesReplyThatIsNoArrayGivesNoCoursesAndIsCached) {
  courses = Json{{"courses", Json::array({Json{{"id", 1}}})}};
  auto outcome = context("A");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->courses->empty());
  EXPECT_TRUE(client->cached_context("A"));
}

}  // namespace
}  // namespace orvo
