/*
 * Tests flatten_form, which turns JSON call parameters into form pairs. It also tests the
 * web-service layer of MoodleClient over FakeHttpClient, which serves queued replies in order and
 * records every request. The fixture begins a budget once, while answered_with begins a new one
 * for each call. The tests cover the body layout, the empty-token check, how Moodle error replies
 * map to CoreError, when a retry happens, and the reply size limit.
 */
#include <gtest/gtest.h>

#include "client/web_service.hpp"
#include "fake_lms.hpp"

namespace orvo {
namespace {

using test::FakeHttpClient;
using test::FakeReply;
using namespace std::chrono_literals;

// These are the pairs every call sends first, in this order, here for token "tok" and the
// site-info function.
const FormPairs FIXED_PAIRS = {
    {"wstoken", "tok"},
    {"wsfunction", "core_webservice_get_site_info"},
    {"moodlewsrestformat", "json"},
    {"moodlewssettingfilter", "1"},
    {"moodlewssettingfileurl", "0"},
};

FormPairs flattened(const Json& value, std::optional<std::string_view> prefix = std::nullopt) {
  FormPairs pairs;
  // flatten_form appends to the vector it is given; a fresh vector here keeps each case separate.
  flatten_form(prefix, value, pairs);
  return pairs;
}

TEST(FlattenForm, WritesNestedValuesAsBracketedNames) {
  struct Case {
    Json value;
    FormPairs pairs;
  };
  // Arrays add [index] and objects add [key]. Nulls and empty containers add nothing, though a
  // null still uses up its array index. Booleans become 1 and 0. Keys come out in byte order, so
  // "limitnum" precedes "timesortfrom" and "Z" precedes "a". A bare scalar gets an empty name, and
  // strings are not trimmed.
  const Case cases[] = {
      {Json{{"courseids", {3, 7}}}, {{"courseids[0]", "3"}, {"courseids[1]", "7"}}},
      {Json{{"userid", 42}}, {{"userid", "42"}}},
      {Json{{"timesortfrom", 5}, {"limitnum", 30}}, {{"limitnum", "30"}, {"timesortfrom", "5"}}},
      {Json{{"gone", nullptr}}, {}},
      {Json{{"a", {{"b", true}}}}, {{"a[b]", "1"}}},
      {Json{{"a", {{"b", false}}}}, {{"a[b]", "0"}}},
      {Json{{"a", Json::array({Json::array({1, 2})})}}, {{"a[0][0]", "1"}, {"a[0][1]", "2"}}},
      {Json{{"n", -12}, {"u", 18446744073709551615ULL}}, {{"n", "-12"}, {"u", "18446744073709551615"}}},
      {Json{{"d", 0.1}, {"e", 1e300}, {"f", 2.0}}, {{"d", "0.1"}, {"e", "1e300"}, {"f", "2.0"}}},
      {Json{{"s", " spaced & raw "}}, {{"s", " spaced & raw "}}},
      {Json{{"Z", 1}, {"a", 2}, {"\xc3\xa9", 3}}, {{"Z", "1"}, {"a", "2"}, {"\xc3\xa9", "3"}}},
      {Json("top"), {{"", "top"}}},
      {Json(5), {{"", "5"}}},
      {Json::array({"x", nullptr, "y"}), {{"[0]", "x"}, {"[2]", "y"}}},
      {Json::array(), {}},
      {Json::object(), {}},
      {Json{{"o", Json::object()}, {"l", Json::array()}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pairs, flattened(c.value)) << c.value.dump();
  // A prefix names the top level, and each key is wrapped in brackets after it.
  EXPECT_EQ((FormPairs{{"p[k]", "v"}}), flattened(Json{{"k", "v"}}, "p"));
}

TEST(FlattenForm, DoublesAreWrittenAsOurJsonWriterWritesThem) {
  // Each double must match the JSON writer's text, including -0.0 and the smallest denormal.
  for (double value : {0.1, 1e21, 123456789.125, -0.0, 5e-324}) {
    EXPECT_EQ((FormPairs{{"x", json::to_text(Json(value))}}), flattened(Json{{"x", value}}));
  }
}

class WebService : public ::testing::Test {
 protected:
  void SetUp() override {
    http = std::make_shared<FakeHttpClient>();
    client = test::client_with(http);
    client->begin_budget(8, 25s);
  }
  Result<Json> answered_with(const Json& reply, bool retry = true) {
    http->replies.push_back(FakeReply::json(200, reply));
    // The budget is begun again for each call; the loop in TurnsMoodleErrorRepliesIntoErrors
    // expects lms_call_count to be 1 after each one.
    client->begin_budget(2, 25s);
    return test::run(retry ? client->call("tok", "some_function", Json::object())
                           : client->call_without_retry("tok", "some_function", Json::object()));
  }

  std::shared_ptr<FakeHttpClient> http;
  std::unique_ptr<MoodleClient> client;
};

TEST_F(WebService, PostsTheFiveFixedPairsThenTheParametersToTheRestEndpoint) {
  http->replies.push_back(FakeReply::json(200, Json::object()));
  ASSERT_TRUE(test::run(client->site_info("tok")));
  ASSERT_EQ(1u, http->requests.size());
  EXPECT_EQ(std::string(FIXED_LMS_ORIGIN) + "/webservice/rest/server.php", http->requests[0].url);
  EXPECT_EQ(FIXED_PAIRS, test::decode_form(http->requests[0].body));
  EXPECT_EQ(
      "wstoken=tok&wsfunction=core_webservice_get_site_info&moodlewsrestformat=json&moodlewssettingfilter=1&"
      "moodlewssettingfileurl=0",
      http->requests[0].body);

  http->replies.push_back(FakeReply::json(200, Json::array()));
  // The token is form-encoded: spaces become +, + becomes %2B and / becomes %2F. Nested parameters
  // use encoded brackets and follow the fixed pairs in key order, options before userid.
  ASSERT_TRUE(test::run(client->call(" a+b/c ", "core_enrol_get_users_courses",
                                     Json{{"userid", 42}, {"options", {{"ids", {1, 2}}}}})));
  ASSERT_EQ(2u, http->requests.size());
  EXPECT_EQ(
      "wstoken=+a%2Bb%2Fc+&wsfunction=core_enrol_get_users_courses&moodlewsrestformat=json&"
      "moodlewssettingfilter=1&moodlewssettingfileurl=0&options%5Bids%5D%5B0%5D=1&options%5Bids%5D%5B1%5D=2&"
      "userid=42",
      http->requests[1].body);
}

TEST_F(WebService, RefusesAnEmptyTokenBeforeAnyAttempt) {
  // An empty token fails before any request is made or counted.
  auto outcome = test::run(client->call("", "core_webservice_get_site_info", Json::object()));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(CoreError::authentication_failed("token is required"), outcome.error());
  EXPECT_EQ(0u, http->requests.size());
  EXPECT_EQ(0u, client->lms_call_count());

  http->replies.push_back(FakeReply::json(200, Json::object()));
  // A blank token is not empty, so it is sent, as "wstoken=+".
  ASSERT_TRUE(test::run(client->site_info_without_retry(" ")));
  EXPECT_EQ("wstoken=+", http->requests.at(0).body.substr(0, 9));
}

TEST_F(WebService, TurnsMoodleErrorRepliesIntoErrors) {
  struct Case {
    Json reply;
    std::optional<CoreError> error;  // none: the reply is the result
  };
  // A reply is an error only when it is an object with a string message, or with no message member
  // and a string error. A null or non-string message makes the reply a result even if error is
  // set. errorcode picks the kind only as a string spelled exactly so: the token, login and access
  // codes give authentication_failed, and ratelimit or too_many_requests give rate_limited.
  // Anything else gives invalid_response. The word token becomes [REDACTED], though in the expired
  // case the second token stays.
  const Case cases[] = {
      {Json{{"message", "Bad thing"}}, CoreError::invalid_response("Bad thing")},
      {Json{{"error", "Bad thing"}}, CoreError::invalid_response("Bad thing")},
      {Json{{"message", "Use token abc"}, {"errorcode", "x"}}, CoreError::invalid_response("Use [REDACTED] abc")},
      {Json{{"message", "Invalid token"}, {"errorcode", "invalidtoken"}},
       CoreError::authentication_failed("Invalid [REDACTED]")},
      {Json{{"message", "No login"}, {"errorcode", "invalidlogin"}}, CoreError::authentication_failed("No login")},
      {Json{{"message", "No access"}, {"errorcode", "accessexception"}},
       CoreError::authentication_failed("No access")},
      {Json{{"message", "Invalid token - token expired"}, {"errorcode", "invalidtimedtoken"}},
       CoreError::authentication_failed("Invalid [REDACTED] - token expired")},
      {Json{{"message", "Refused address"}, {"errorcode", "invalidiptoken"}},
       CoreError::authentication_failed("Refused address")},
      {Json{{"message", "Slow down"}, {"errorcode", "ratelimit"}}, CoreError::rate_limited()},
      {Json{{"message", "Slow down"}, {"errorcode", "too_many_requests"}}, CoreError::rate_limited()},
      {Json{{"message", "Slow down"}, {"errorcode", "RateLimit"}}, CoreError::invalid_response("Slow down")},
      {Json{{"message", "x"}, {"errorcode", 7}}, CoreError::invalid_response("x")},
      {Json{{"error", "Gone"}, {"errorcode", "invalidtoken"}}, CoreError::authentication_failed("Gone")},
      {Json{{"message", nullptr}, {"error", "ignored"}}, std::nullopt},
      {Json{{"message", 5}, {"errorcode", "invalidtoken"}}, std::nullopt},
      {Json{{"errorcode", "invalidtoken"}}, std::nullopt},
      {Json::array({Json{{"message", "not an error"}}}), std::nullopt},
      {Json("message"), std::nullopt},
  };
  for (const Case& c : cases) {
    auto outcome = answered_with(c.reply);
    EXPECT_EQ(1u, client->lms_call_count());
    if (c.error) {
      ASSERT_FALSE(outcome) << c.reply.dump();
      EXPECT_EQ(*c.error, outcome.error()) << c.reply.dump();
    } else {
      ASSERT_TRUE(outcome) << c.reply.dump();
      EXPECT_EQ(c.reply, *outcome);
    }
  }
  // Each reply came from exactly one exchange: Moodle errors are never retried.
  EXPECT_EQ(std::size(cases), http->requests.size());
}

TEST_F(WebService, RecognisesMoodleErrorsWhicheverPartsTheCallerReads) {
  // The caller asks to read only member x of an object reply.
  const json::JsonParts only_x{json::JsonParts::Kind::Object, {{"x", &json::WHOLE_JSON}}, nullptr, false};
  const Json error_reply = {{"message", "Invalid token"}, {"errorcode", "invalidtoken"}, {"x", 1}, {"y", 2}};
  const CoreError expected = CoreError::authentication_failed("Invalid [REDACTED]");

  http->replies.push_back(FakeReply::json(200, error_reply));
  // Even though only x is asked for, the message and errorcode are still seen, so the error is
  // found.
  auto read = test::run(client->call("tok", "some_function", Json::object(), only_x));
  ASSERT_FALSE(read);
  EXPECT_EQ(expected, read.error());

  http->replies.push_back(FakeReply::json(200, error_reply));
  // call_text gets the same error check.
  auto text = test::run(client->call_text("tok", "some_function", Json::object()));
  ASSERT_FALSE(text);
  EXPECT_EQ(expected, text.error());

  http->replies.push_back(FakeReply::json(200, Json{{"x", 1}, {"y", 2}}));
  auto fine = test::run(client->call("tok", "some_function", Json::object(), only_x));
  ASSERT_TRUE(fine);
  // With no error members present, only x is kept.
  EXPECT_EQ((Json{{"x", 1}}), *fine);

  // The error members are added once, and only where the reply is read as an object.
  const json::JsonParts with_message{json::JsonParts::Kind::Object, {{"message", &json::WHOLE_JSON}}, nullptr, false};
  // The caller's own message entry is not added twice, which leaves three members.
  EXPECT_EQ(3u, reply_parts(with_message).members.size());
  // A whole-reply read stays whole, with no members listed.
  EXPECT_EQ(json::JsonParts::Kind::Whole, reply_parts(json::WHOLE_JSON).kind);
  EXPECT_TRUE(reply_parts(json::WHOLE_JSON).members.empty());
}

TEST_F(WebService, RetriesOnlyWhenAllowed) {
  // Retry-After 0 lets the retry follow at once.
  http->replies.push_back(FakeReply::text(503, "{}").with_header("Retry-After", "0"));
  http->replies.push_back(FakeReply::json(200, Json{{"sitename", "S"}}));
  auto with_retry = test::run(client->site_info("tok"));
  ASSERT_TRUE(with_retry);
  EXPECT_EQ(2u, http->requests.size());

  http->requests.clear();
  http->replies.push_back(FakeReply::text(503, "{}").with_header("Retry-After", "0"));
  http->replies.push_back(FakeReply::json(200, Json::object()));
  // Without retry, the 503 becomes service_unavailable after one request, and the second queued
  // reply is left unused.
  auto without = test::run(client->site_info_without_retry("tok"));
  ASSERT_FALSE(without);
  EXPECT_EQ(CoreError::service_unavailable(), without.error());
  EXPECT_EQ(1u, http->requests.size());
}

TEST_F(WebService, LimitsTheReplyToMaxMessageBytes) {
  FakeReply big = FakeReply::text(200, "[]");
  // The announced length is one byte over 2097152, the limit the error names. The reply fails on
  // that length alone, though its body is two bytes.
  big.announced = 2097153;
  http->replies.push_back(std::move(big));
  auto outcome = test::run(client->site_info_without_retry("tok"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(CoreError::invalid_response("response exceeds 2097152 byte limit"), outcome.error());
}

}  // namespace
}  // namespace orvo
