/*
 * Tests the account operations in-process against FakeHttpClient. Its responder answers the login
 * endpoint with login_reply and every other URL with site_info, and tests may reassign either.
 * Each test drives authenticate_with_password, authenticate_with_token or discover_capabilities
 * through test::run, then inspects http->requests, the decoded form bodies, and the returned Json
 * or CoreError. safe_site and account_id are also checked directly on odd site information.
 */
#include <gtest/gtest.h>

#include "../client/fake_lms.hpp"
#include "assembly/section_table.hpp"
#include "client/web_service.hpp"
#include "service/account.hpp"

namespace orvo {
namespace {

using test::FakeHttpClient;
using test::FakeReply;

// functions mixes an object entry with a bare string so the default reply exercises both shapes.
const Json SITE_INFO = {
    {"sitename", "Quorin"},
    {"fullname", "Ana Cruz"},
    {"userid", 12},
    {"functions", Json::array({Json{{"name", "mod_assign_get_assignments"}}, "core_course_get_contents"})},
};

// A test LMS: the login endpoint answers `login_reply`, the web service `site_info`.
class AccountOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    http = std::make_shared<FakeHttpClient>();
    // The lambda reads the members at call time, so reassigning login_reply or site_info changes
    // the next reply without rebuilding the client.
    http->responder = [this](const test::FakeRequest& request) {
      if (request.url.ends_with("/login/token.php")) return login_reply;
      return site_info;
    };
    client = test::client_with(http);
  }
  Result<Json> sign_in(std::string username, std::string password) {
    return test::run(authenticate_with_password(*client, std::move(username), std::move(password)));
  }

  std::shared_ptr<FakeHttpClient> http;
  std::unique_ptr<MoodleClient> client;
  // The extra privatetoken is not carried into any result.
  FakeReply login_reply = FakeReply::json(200, Json{{"token", "t0k"}, {"privatetoken", "p"}});
  FakeReply site_info = FakeReply::json(200, SITE_INFO);
};

TEST_F(AccountOperations, PasswordSignInPostsTheLoginFormThenChecksTheToken) {
  // Padding on both fields must survive into the form.
  auto result = sign_in("  ana ", " pass word ");
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(2u, http->requests.size());
  EXPECT_EQ(std::string(FIXED_LMS_ORIGIN) + "/login/token.php", http->requests[0].url);
  EXPECT_EQ((FormPairs{{"username", "  ana "}, {"password", " pass word "}, {"service", "moodle_mobile_app"}}),
            test::decode_form(http->requests[0].body));
  EXPECT_EQ(std::string(FIXED_LMS_ORIGIN) + "/webservice/rest/server.php", http->requests[1].url);
  // The body is read by position: wstoken comes first, wsfunction second.
  EXPECT_EQ((std::pair<std::string, std::string>{"wstoken", "t0k"}), test::decode_form(http->requests[1].body).at(0));
  EXPECT_EQ((std::pair<std::string, std::string>{"wsfunction", "core_webservice_get_site_info"}),
            test::decode_form(http->requests[1].body).at(1));

  const Json expected = {
      {"account_id", 12},
      {"site", {{"site_name", "Quorin"}, {"site_url", FIXED_LMS_ORIGIN}, {"student_name", "Ana Cruz"}, {"user_id", 12}}},
      {"token", "t0k"},
  };
  EXPECT_EQ(expected, *result);
  EXPECT_EQ(2u, client->lms_call_count());
}

TEST_F(AccountOperations, PasswordSignInRefusesABlankUsernameWithoutAnyExchange) {
  // Each of these names consists only of white space, so all are blank. The check happens before
  // any request is made.
  for (std::string username : {" ", "\t\n ", "\xe3\x80\x80", "\xc2\xa0 \xe2\x80\xa8"}) {
    auto result = sign_in(username, "secret");
    ASSERT_FALSE(result);
    EXPECT_EQ(CoreError::invalid_input("username and password are required"), result.error());
  }
  // An empty password is refused as well.
  EXPECT_FALSE(sign_in("ana", ""));
  EXPECT_EQ(0u, http->requests.size());
  // A zero-width space is no White_Space: the name is posted.
  EXPECT_TRUE(sign_in("\xe2\x80\x8b", "   "));
  // That call also shows a password made only of spaces is accepted. The two new requests are the
  // login post and the site-info call.
  EXPECT_EQ(2u, http->requests.size());
}

TEST_F(AccountOperations, PasswordSignInReadsTheLoginReply) {
  struct Case {
    Json reply;
    std::string text;  // the AuthenticationFailed text
  };
  // A string error wins over message. message is used when error is absent or token is empty. A
  // non-string error or message, a numeric token, an array, a bare string or an empty object all
  // fall back to the fixed text.
  const Case cases[] = {
      {Json{{"error", "Invalid login, please try again"}}, "Invalid login, please try again"},
      {Json{{"error", "Bad token here"}, {"message", "m"}}, "Bad [REDACTED] here"},
      {Json{{"message", "Site in maintenance"}}, "Site in maintenance"},
      {Json{{"token", ""}, {"message", "Empty"}}, "Empty"},
      {Json{{"error", 42}, {"message", "x"}}, "[REDACTED] response omitted a token"},
      {Json{{"error", nullptr}, {"message", "x"}}, "[REDACTED] response omitted a token"},
      {Json{{"token", 12345}}, "[REDACTED] response omitted a token"},
      {Json{{"message", 3}}, "[REDACTED] response omitted a token"},
      {Json::array({Json{{"token", "t"}}}), "[REDACTED] response omitted a token"},
      {Json("token"), "[REDACTED] response omitted a token"},
      {Json::object(), "[REDACTED] response omitted a token"},
  };
  for (const Case& c : cases) {
    http->requests.clear();
    login_reply = FakeReply::json(200, c.reply);
    auto result = sign_in("ana", "secret");
    ASSERT_FALSE(result) << c.reply.dump();
    EXPECT_EQ(CoreError::authentication_failed(c.text), result.error()) << c.reply.dump();
    // Failure is decided from the login reply alone: site info is never called.
    EXPECT_EQ(1u, http->requests.size()) << c.reply.dump();
  }
}

TEST_F(AccountOperations, SignInsNeverRetry) {
  // Retry-After 0 would let a retry happen at once, so a single request proves none was attempted.
  login_reply = FakeReply::text(503, "{}").with_header("Retry-After", "0");
  auto password = sign_in("ana", "secret");
  ASSERT_FALSE(password);
  EXPECT_EQ(CoreError::service_unavailable(), password.error());
  EXPECT_EQ(1u, http->requests.size());

  http->requests.clear();
  login_reply = FakeReply::json(200, Json{{"token", "t0k"}});
  // Login succeeds but site info fails; the sign-in still stops after two requests.
  site_info = FakeReply::text(502, "{}").with_header("Retry-After", "0");
  EXPECT_EQ(CoreError::service_unavailable(), sign_in("ana", "secret").error());
  EXPECT_EQ(2u, http->requests.size());

  http->requests.clear();
  auto token = test::run(authenticate_with_token(*client, "t0k"));
  ASSERT_FALSE(token);
  EXPECT_EQ(CoreError::service_unavailable(), token.error());
  EXPECT_EQ(1u, http->requests.size());
  // All three sign-in attempts above leave retry_count at zero.
  EXPECT_EQ(0u, client->retry_count());
}

TEST_F(AccountOperations, PasswordSignInLimitsTheLoginReplyTo262144Bytes) {
  // 12 bytes of wrapper plus these k's give a body of exactly 262,144 bytes, the largest size
  // accepted.
  std::string token(262144 - 12, 'k');
  login_reply = FakeReply::text(200, "{\"token\":\"" + token + "\"}");  // 262,144 bytes
  auto fits = sign_in("ana", "secret");
  ASSERT_TRUE(fits);
  EXPECT_EQ(token, fits->at("token"));

  login_reply = FakeReply::text(200, "{\"token\":\"" + token + "k\"}");
  // With no length announced, one byte over is still refused.
  login_reply.announce_length = false;
  EXPECT_EQ(CoreError::invalid_response("response exceeds 262144 byte limit"), sign_in("ana", "secret").error());
}

TEST_F(AccountOperations, TokenSignInChecksTheTokenWithTheSiteInformation) {
  // A string userid and a null fullname are copied unchanged; the extra key does not appear.
  site_info = FakeReply::json(200, Json{{"userid", "12"}, {"fullname", nullptr}, {"extra", 1}});
  auto result = test::run(authenticate_with_token(*client, "abc"));
  ASSERT_TRUE(result);
  const Json expected = {
      {"account_id", "12"},
      {"site", {{"site_name", nullptr}, {"site_url", FIXED_LMS_ORIGIN}, {"student_name", nullptr}, {"user_id", "12"}}},
  };
  EXPECT_EQ(expected, *result);

  // A reply carrying errorcode is a rejection even with status 200, and its message is masked.
  site_info = FakeReply::json(200, Json{{"message", "Invalid token"}, {"errorcode", "invalidtoken"}});
  auto rejected = test::run(authenticate_with_token(*client, "abc"));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(CoreError::authentication_failed("Invalid [REDACTED]"), rejected.error());
}

TEST_F(AccountOperations, CapabilityDiscoveryListsTheFunctionsAndRetriesOnce) {
  site_info = FakeReply::json(
      200, Json{{"userid", 3},
                {"functions", Json::array({Json{{"name", "a"}}, "b", Json{{"name", 5}}, Json{{"x", "c"}}, "a", ""})}});
  auto result = test::run(discover_capabilities(*client, "abc"));
  ASSERT_TRUE(result);
  EXPECT_EQ(Json::array({"a", "b", "a", ""}), result->at("functions"));
  EXPECT_EQ(true, result->at("read_only"));
  EXPECT_EQ(3, result->at("account_id"));
  // supported must equal what capability_support computes from a and b alone, so the dropped
  // entries add nothing.
  EXPECT_EQ(capability_support(Json{{"functions", Json::array({"a", "b"})}}), result->at("supported"));
  EXPECT_EQ((std::vector<std::string>{"account_id", "functions", "read_only", "site", "supported"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [key, value] : result->items()) keys.push_back(key);
    return keys;
  }());

  int exchanges = 0;
  // The first call gets a 503 and the retry gets a functions value that is not an array. That
  // reads as an empty list, and the missing userid gives a null account_id.
  http->responder = [&](const test::FakeRequest&) {
    return ++exchanges == 1 ? FakeReply::text(503, "{}").with_header("Retry-After", "0")
                            : FakeReply::json(200, Json{{"functions", 7}});
  };
  auto retried = test::run(discover_capabilities(*client, "abc"));
  ASSERT_TRUE(retried);
  EXPECT_EQ(Json::array(), retried->at("functions"));
  EXPECT_EQ(Json(nullptr), retried->at("account_id"));
  EXPECT_EQ(2, exchanges);
  EXPECT_EQ(1u, client->retry_count());
}

TEST(SafeSite, CopiesWhateverTheSiteInformationHolds) {
  // Values are copied whatever their type: an array name, a numeric fullname, a fractional userid.
  const Json info = {{"sitename", Json::array({1})}, {"fullname", 5}, {"userid", 1.5}};
  const Json expected = {{"site_name", Json::array({1})},
                         {"site_url", FIXED_LMS_ORIGIN},
                         {"student_name", 5},
                         {"user_id", 1.5}};
  EXPECT_EQ(expected, safe_site(info));
  EXPECT_EQ(Json(1.5), account_id(info));
  // For anything that is not an object, every field is null except site_url, which never comes
  // from the reply.
  for (const Json& not_object : {Json(nullptr), Json::array({Json{{"userid", 1}}}), Json("userid")}) {
    EXPECT_EQ((Json{{"site_name", nullptr}, {"site_url", FIXED_LMS_ORIGIN}, {"student_name", nullptr}, {"user_id", nullptr}}),
              safe_site(not_object));
    EXPECT_EQ(Json(nullptr), account_id(not_object));
  }
}

}  // namespace
}  // namespace orvo
