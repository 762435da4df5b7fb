// The account methods through the orvo-core binary against the test LMS.
#include <gtest/gtest.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "process_runner.hpp"
#include "support/test_lms.hpp"

namespace orvo {
namespace {

using test::Reply;
using test::TestLms;

// Target of the login form post; a password sign-in sends it before any web-service call.
constexpr std::string_view LOGIN_PATH = "/login/token.php";
// Web-service function used to check a token and to read the site and account; both sign-ins and
// discovery call it.
constexpr std::string_view SITE_INFO = "core_webservice_get_site_info";

// Builds one request line in the version-4 envelope. The trailing newline separates requests when
// several are concatenated into one input.
std::string request(const std::string& id, std::string_view method, const Json& params) {
  return json::to_text(Json{{"version", 4}, {"id", id}, {"method", method}, {"params", params}}) + "\n";
}
// Username and password are passed through untouched, so tests can check that padding and
// form-special characters reach the LMS verbatim.
std::string password_sign_in(const std::string& id, std::string username, std::string password) {
  return request(id, "authenticate_with_password", Json{{"username", username}, {"password", password}});
}

// Runs the binary against `lms` and gives each response line's result or error.
std::vector<Json> responses(TestLms& lms, const std::string& input) {
  test::ProcessOptions options;
  options.env = lms.env();
  auto run = test::run_process(input, options);
  // Every run must exit 0 with nothing on stderr, even when every request fails, because errors
  // travel as response lines rather than as exit status.
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.err);
  std::vector<Json> parsed;
  for (const std::string& line : test::split_lines(run.out)) {
    auto value = json::read(line);
    EXPECT_TRUE(value) << line;
    // An unparsable line is kept as null so that indices still line up with the requests.
    parsed.push_back(value ? *value : Json());
  }
  return parsed;
}

// Shape of the object found under a response's error key.
Json error_of(const std::string& code, const std::string& message) {
  return Json{{"code", code}, {"message", message}};
}

// Expected site block. LMS field names are renamed, absent ones become null, and site_url is
// always the fixed origin rather than anything from the reply.
Json site_of(const Json& info) {
  auto member = [&](const char* key) { return info.contains(key) ? info.at(key) : Json(nullptr); };
  return Json{{"site_name", member("sitename")},
              {"site_url", ORVO_LMS_ORIGIN_TEXT},
              {"student_name", member("fullname")},
              {"user_id", member("userid")}};
}

TEST(AccountProcess, PasswordSignInPostsTheLoginFormAndGivesTheLmsToken) {
  TestLms lms;
  lms.serve_sample_site();
  const Json token_reply = test::sample_reply("login_token_success");
  const Json info = test::sample_reply("core_webservice_get_site_info");
  // Leading and trailing spaces, plus the & and = in the password, must reach the form unchanged:
  // nothing is trimmed or mangled.
  auto lines = responses(lms, password_sign_in("1", "  s2041187 ", " p&ss word=1 "));

  ASSERT_EQ(1u, lines.size());
  // account_id is the userid from the site information, and the token is copied from the login
  // reply.
  const Json expected = {{"version", 4},
                         {"id", "1"},
                         {"result", {{"account_id", 2187}, {"site", site_of(info)}, {"token", token_reply.at("token")}}}};
  EXPECT_EQ(expected, lines[0]);

  auto exchanges = lms.exchanges();
  ASSERT_EQ(2u, exchanges.size());
  EXPECT_EQ(LOGIN_PATH, exchanges[0].target);
  // The form carries a fixed service name after the credentials, in this order.
  EXPECT_EQ((test::NameValues{{"username", "  s2041187 "}, {"password", " p&ss word=1 "}, {"service", "moodle_mobile_app"}}),
            exchanges[0].form);
  EXPECT_EQ(SITE_INFO, exchanges[1].function());
  EXPECT_EQ(token_reply.at("token"), exchanges[1].param("wstoken"));
}

TEST(AccountProcess, PasswordSignInReadsEveryKindOfLoginReply) {
  TestLms lms;
  // The wrapper {"token":"..."} takes 12 bytes, so this many k's make exactly 262,144. The cases
  // that add one more k reach 262,145, one byte over the limit.
  const std::string long_token(262144 - 12, 'k');  // the reply {"token":"kkk..."} is 262,144 bytes
  struct Case {
    Reply reply;
    Json outcome;  // the response's `result` when it has a token, else its `error`
  };
  // CoreError holds "[REDACTED] response omitted a token", and the response layer masks again,
  // taking the second token too.
  const std::string omitted = "authentication failed: [REDACTED] response omitted a [REDACTED]";
  // Only the word is masked, so "Your token abc123" keeps abc123 because the space stops the mask.
  // message is used when error is absent or token is empty. A numeric error, an array reply or a
  // numeric token count as no token. One byte over the limit is refused whether or not the body is
  // chunked.
  std::vector<Case> cases = {
      {Reply::sample("login_token_failure"),
       error_of("authentication_failed", "authentication failed: Invalid login, please try again")},
      {Reply::json(Json{{"error", "Your token abc123 was refused"}}),
       error_of("authentication_failed", "authentication failed: Your [REDACTED] abc123 was refused")},
      {Reply::json(Json{{"message", "Site in maintenance"}}),
       error_of("authentication_failed", "authentication failed: Site in maintenance")},
      {Reply::json(Json{{"error", 42}, {"message", "x"}}), error_of("authentication_failed", omitted)},
      {Reply::json(Json::array({Json{{"token", "t"}}})), error_of("authentication_failed", omitted)},
      {Reply::json(Json{{"token", ""}, {"message", "Wrong password entered"}}),
       error_of("authentication_failed", "authentication failed: Wrong [REDACTED] entered")},
      {Reply::json(Json{{"token", 123456}}), error_of("authentication_failed", omitted)},
      {Reply::json_text("{\"token\":\"" + long_token + "k\"}"),
       error_of("invalid_response", "invalid Moodle response: response exceeds 262144 byte limit")},
      {Reply::json_text("{\"token\":\"" + long_token + "k\"}").chunked(4096),
       error_of("invalid_response", "invalid Moodle response: response exceeds 262144 byte limit")},
      {Reply::json_text("{\"token\":\"" + long_token + "\"}").chunked(4096), Json(long_token)},
  };
  // All cases run in one process. Replies are queued on the login path in order, so the i-th
  // sign-in gets the i-th reply.
  std::vector<Reply> replies;
  std::string input;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    replies.push_back(cases[i].reply);
    input += password_sign_in(std::to_string(i), "ana", "secret");
  }
  lms.on_path(std::string(LOGIN_PATH), replies);
  // Only the last case yields a token, so site info is reached once, as the final check confirms.
  lms.on_function(std::string(SITE_INFO), Reply::json(Json{{"userid", 1}}));

  auto lines = responses(lms, input);
  ASSERT_EQ(cases.size(), lines.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(std::to_string(i), lines[i].at("id"));
    // A string outcome is the expected token; anything else is the expected error object.
    if (cases[i].outcome.is_string()) {
      EXPECT_EQ(cases[i].outcome, lines[i].at("result").at("token")) << i;
    } else {
      EXPECT_EQ(cases[i].outcome, lines[i].at("error")) << i;
    }
  }
  // Each sign-in posts exactly once, including those refused for size.
  EXPECT_EQ(cases.size(), lms.count_path(LOGIN_PATH));
  EXPECT_EQ(1u, lms.count_function(SITE_INFO));
}

TEST(AccountProcess, ABlankUsernameIsRefusedWithoutAnyExchange) {
  TestLms lms;
  lms.serve_sample_site();
  // The username holds nothing but white space, including a non-ASCII space, so it counts as
  // blank. Non-blank names are still posted untrimmed.
  auto lines = responses(lms, password_sign_in("1", " \t\u3000", "secret"));
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(error_of("invalid_input", "invalid request: username and [REDACTED] are required"), lines[0].at("error"));
  EXPECT_EQ(0u, lms.exchange_count());
}

TEST(AccountProcess, SignInsNeverRetryButCapabilityDiscoveryRetriesOnce) {
  TestLms lms;
  const Json info = test::sample_reply("core_webservice_get_site_info");
  // Retry-After 0 means any retry would happen at once, so the counts below reflect the retry
  // policy alone, not timing.
  lms.on_path(std::string(LOGIN_PATH), Reply::with_status(503).with_header("Retry-After", "0"));
  lms.on_function(std::string(SITE_INFO),
                  {Reply::with_status(503).with_header("Retry-After", "0"),
                   Reply::with_status(503).with_header("Retry-After", "0"), Reply::json(info)});
  // Trace: password sign-in hits the login 503 and stops. Token sign-in takes the first site-info
  // 503. Discovery takes the second 503, retries, and gets the info.
  auto lines = responses(lms, password_sign_in("p", "ana", "secret") +
                                  request("t", "authenticate_with_token", Json{{"token", "abc"}}) +
                                  request("d", "discover_capabilities", Json{{"token", "abc"}}));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(error_of("service_unavailable", "LMS service unavailable"), lines[0].at("error"));
  EXPECT_EQ(error_of("service_unavailable", "LMS service unavailable"), lines[1].at("error"));
  EXPECT_EQ(Json(2187), lines[2].at("result").at("account_id"));
  EXPECT_EQ(1u, lms.count_path(LOGIN_PATH));
  // Three site-info calls in total: one for the token sign-in and two for discovery.
  EXPECT_EQ(3u, lms.count_function(SITE_INFO));  // one for the token, two for discovery
}

TEST(AccountProcess, TokenSignInCopiesTheSiteInformation) {
  TestLms lms;
  // userid as a string and fullname as an array are copied as they are, not converted; username is
  // not part of the result.
  const Json info = {{"userid", "12"}, {"fullname", Json::array({"A"})}, {"username", "x"}};
  // One queued reply per token sign-in, in order. The third message contains token twice, and both
  // occurrences are masked once the two masking passes have run.
  lms.on_function(std::string(SITE_INFO),
                  {Reply::json(info), Reply::sample("rest_error_invalidtoken"),
                   Reply::json(Json{{"message", "Invalid token - token expired"}, {"errorcode", "invalidtimedtoken"}})});
  auto lines = responses(lms, request("1", "authenticate_with_token", Json{{"token", "  abc  "}}) +
                                  request("2", "authenticate_with_token", Json{{"token", "abc"}}) +
                                  request("3", "authenticate_with_token", Json{{"token", "abc"}}));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ((Json{{"version", 4}, {"id", "1"}, {"result", {{"account_id", "12"}, {"site", site_of(info)}}}}), lines[0]);
  EXPECT_EQ(error_of("authentication_failed", "authentication failed: Invalid [REDACTED] - [REDACTED] not found"),
            lines[1].at("error"));
  EXPECT_EQ(error_of("authentication_failed", "authentication failed: Invalid [REDACTED] - [REDACTED] expired"),
            lines[2].at("error"));
  // The token is sent with its surrounding spaces intact.
  EXPECT_EQ("  abc  ", lms.exchanges().at(0).param("wstoken"));
}

TEST(AccountProcess, CapabilityDiscoveryListsFunctionsAndWhatTheySupport) {
  TestLms lms;
  // The three discoveries consume these replies in turn: the full sample, an odd functions list,
  // and a list of just three functions.
  lms.on_function(std::string(SITE_INFO),
                  {Reply::sample("core_webservice_get_site_info"),
                   Reply::json(Json{{"sitename", "S"},
                                    {"functions", Json::array({Json{{"name", "a"}}, "b", Json{{"name", 5}},
                                                               Json{{"x", "c"}}, "a"})}}),
                   Reply::json(Json{{"functions", Json::array({"core_course_get_contents",
                                                               "mod_forum_get_forum_discussions_paginated",
                                                               "core_calendar_get_action_events_by_timesort"})}})});
  const std::string discover = request("d", "discover_capabilities", Json{{"token", "abc"}});
  auto lines = responses(lms, discover + discover + discover);
  ASSERT_EQ(3u, lines.size());

  const Json info = test::sample_reply("core_webservice_get_site_info");
  Json names = Json::array();
  // The expected list keeps the sample's function names in their order.
  for (const Json& function : info.at("functions")) names.push_back(function.at("name"));
  const Json sample_site = {{"account_id", 2187},
                            {"functions", names},
                            {"read_only", true},
                            {"site", site_of(info)},
                            {"supported",
                             {{"announcements", true},
                              {"assignments", true},
                              {"due_soon", true},
                              {"grades", true},
                              {"messages", true},
                              {"notifications", true},
                              {"resources", true},
                              {"schedule", true},
                              {"submission_status", true}}}};
  EXPECT_EQ(sample_site, lines[0].at("result"));

  const Json odd = lines[1].at("result");
  // Bare strings and objects with a string name are kept, duplicates included; the numeric name
  // and the object without a name are dropped.
  EXPECT_EQ(Json::array({"a", "b", "a"}), odd.at("functions"));
  // No userid in the reply gives a null account_id, and read_only is still true.
  EXPECT_EQ(Json(nullptr), odd.at("account_id"));
  EXPECT_EQ(true, odd.at("read_only"));
  // Neither a nor b enables any feature.
  for (const auto& [key, supported] : odd.at("supported").items()) EXPECT_EQ(false, supported) << key;

  // These three functions alone turn on announcements, due_soon, resources and schedule; every
  // other feature stays false.
  const Json content = lines[2].at("result").at("supported");
  EXPECT_EQ((Json{{"announcements", true},
                  {"assignments", false},
                  {"due_soon", true},
                  {"grades", false},
                  {"messages", false},
                  {"notifications", false},
                  {"resources", true},
                  {"schedule", true},
                  {"submission_status", false}}),
            content);
}

}  // namespace
}  // namespace orvo
