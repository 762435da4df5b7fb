/*
 * Checks that MoodleClient accepts only the fixed LMS origin over https, builds endpoints on it,
 * and follows redirects only within that origin. create_with is refused with outside_origin for
 * any base that differs in path, scheme, host or port. same_origin_redirect_policy is fed the list
 * of URLs already requested plus the next target, and returns Follow, Stop or Fail.
 */
#include <gtest/gtest.h>

#include "fake_lms.hpp"

namespace orvo {
namespace {

// On a parse failure, records a test failure and returns a default Url so the test goes on.
url::Url parsed(std::string_view text) {
  auto url = url::Url::parse(text);
  if (!url) ADD_FAILURE() << text << ": " << url.error();
  return url ? *url : url::Url{};
}

// The fixed origin's host, used to build near-miss origins below.
std::string fixed_host() { return std::string(parsed(FIXED_LMS_ORIGIN).host()); }

TEST(ClientConstruction, AcceptsOnlyTheFixedOriginOverHttps) {
  auto http = std::make_shared<test::FakeHttpClient>();
  auto accepted = MoodleClient::create_with(parsed(std::string(FIXED_LMS_ORIGIN) + "/"), http);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(std::string(FIXED_LMS_ORIGIN) + "/", (*accepted)->base_url().href());

  // Each variant differs from the fixed origin in one respect: extra path, plain http, a
  // subdomain, or an explicit port.
  for (const std::string& other : {std::string(FIXED_LMS_ORIGIN) + "/moodle", "http://" + fixed_host(),
                                   "https://other." + fixed_host(), "https://" + fixed_host() + ":1"}) {
    auto refused = MoodleClient::create_with(parsed(other), http);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(CoreError::outside_origin(), refused.error()) << other;
  }
}

TEST(ClientConstruction, EndpointsAreOnTheOrigin) {
  auto client = test::client_with(std::make_shared<test::FakeHttpClient>());
  EXPECT_EQ(std::string(FIXED_LMS_ORIGIN) + "/login/token.php", client->endpoint("login/token.php")->href());
  EXPECT_EQ(std::string(FIXED_LMS_ORIGIN) + "/webservice/rest/server.php",
            client->endpoint("webservice/rest/server.php")->href());
}

// The policy judges by how many URLs were already requested: with one to four it follows, and with
// five it fails before looking at the target's origin.
TEST(RedirectPolicy, FollowsAtMostFourSameOriginRedirects) {
  auto policy = MoodleClient::same_origin_redirect_policy(parsed(FIXED_LMS_ORIGIN).origin().serialize());
  const url::Url same = parsed(std::string(FIXED_LMS_ORIGIN) + "/next");
  const url::Url elsewhere = parsed("https://other.example/");
  std::vector<url::Url> requested;
  for (int redirect = 1; redirect <= 4; ++redirect) {
    requested.push_back(same);
    EXPECT_EQ(http::RedirectAction::Follow, policy(requested, same).action) << redirect;
  }
  requested.push_back(same);
  // The fifth redirect fails even towards another origin, so the redirect count is checked before
  // the origin.
  for (const url::Url& target : {same, elsewhere}) {
    auto fifth = policy(requested, target);
    EXPECT_EQ(http::RedirectAction::Fail, fifth.action);
    EXPECT_EQ("too many redirects", fifth.failure_text);
  }
}

// Another origin yields Stop rather than Fail, whether it differs in scheme, host, port, a host
// suffix, or is a data: URL.
TEST(RedirectPolicy, StopsAtAnyOtherOrigin) {
  auto policy = MoodleClient::same_origin_redirect_policy(parsed(FIXED_LMS_ORIGIN).origin().serialize());
  const std::vector<url::Url> requested = {parsed(std::string(FIXED_LMS_ORIGIN) + "/login/token.php")};
  const std::string host = fixed_host();
  for (const std::string& target : {"http://" + host + "/", std::string("https://other.example/"), "https://" + host + ":1/",
                                    "https://" + host + ".evil.example/", std::string("data:text/plain,hi")}) {
    EXPECT_EQ(http::RedirectAction::Stop, policy(requested, parsed(target)).action) << target;
  }
  // The scheme is matched without regard to case and the dot segments do not change the origin, so
  // this target is followed.
  EXPECT_EQ(http::RedirectAction::Follow, policy(requested, parsed("HTTPS://" + host + "/a/../b")).action);
}

}  // namespace
}  // namespace orvo
