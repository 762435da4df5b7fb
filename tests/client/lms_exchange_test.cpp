// The client over the real transport, through the test proxy to the test LMS,
// with the production HTTP settings.
#include <gtest/gtest.h>

#include "client/web_service.hpp"
#include "fake_lms.hpp"
#include "platform/http/http_client_factory.hpp"
#include "protocol/protocol.hpp"
#include "support/http_fetch.hpp"
#include "support/test_lms.hpp"

namespace orvo {
namespace {

using test::Reply;
using namespace std::chrono_literals;

// This is the endpoint path. The tests expect it as the request target and also route test replies
// on it.
constexpr std::string_view REST_PATH = "/webservice/rest/server.php";

// Each test gets a MoodleClient on the production HTTP client. It reaches the test LMS only
// through the test proxy named by HTTPS_PROXY, and it trusts the LMS certificate through
// SSL_CERT_FILE.
class LmsExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    auto base = url::Url::parse(FIXED_LMS_ORIGIN);
    ASSERT_TRUE(base);
    auto http = http::make_http_client_with(io.get_executor(), MoodleClient::http_settings(base->origin().serialize()),
                                            test::proxies_from({{"HTTPS_PROXY", lms.proxy().url()}}));
    ASSERT_TRUE(http) << http.error().text;
    auto created = MoodleClient::create_with(*base, std::move(http).value());
    ASSERT_TRUE(created);
    client = std::move(created).value();
    // A budget is begun before any call; ARedirectToAnotherOriginIsTheReply begins a fresh one for
    // each target.
    client->begin_budget(8, 25s);
  }
  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    // Drives the io_context until the operation completes, then returns its value.
    return test::run_until_done(io, std::move(operation));
  }
  Result<Json> post(std::string_view path, bool retry, std::uint64_t max_bytes = MAX_MESSAGE_BYTES) {
    // endpoint takes the path without its leading slash, so "/r1" is asked for as "r1". If no URL
    // can be made, the error is returned before any exchange.
    auto url = client->endpoint(path.substr(1));
    if (!url) return unexpected(url.error());
    // Every post sends the single pair a=1; the flag picks one retry or none.
    return run(client->post_form(*url, {{"a", "1"}}, max_bytes, retry ? Retry::Once : Retry::Never));
  }

  boost::asio::io_context io;
  test::TestLms lms;
  // Members are initialised in declaration order, so lms exists before its CA file is named here.
  // client is declared last, so it is destroyed before lms and io.
  test::ScopedEnv trust{"SSL_CERT_FILE", lms.ca_file()};
  std::unique_ptr<MoodleClient> client;
};

TEST_F(LmsExchange, PostsTheWebServiceFormWithTheUserAgent) {
  lms.on_function("core_enrol_get_users_courses", Reply::json(Json::array()));
  // The space and ampersand in the token must reach the LMS unchanged after form encoding.
  auto reply = run(client->call("tok en&", "core_enrol_get_users_courses", Json{{"userid", 5}}));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(Json::array(), *reply);
  auto exchanges = lms.exchanges();
  ASSERT_EQ(1u, exchanges.size());
  EXPECT_EQ("POST", exchanges[0].method);
  EXPECT_EQ(REST_PATH, exchanges[0].target);
  EXPECT_EQ((test::NameValues{{"wstoken", "tok en&"},
                              {"wsfunction", "core_enrol_get_users_courses"},
                              {"moodlewsrestformat", "json"},
                              {"moodlewssettingfilter", "1"},
                              {"moodlewssettingfileurl", "0"},
                              {"userid", "5"}}),
            exchanges[0].form);
  EXPECT_EQ("orvo-core/0.1.0", exchanges[0].header("User-Agent"));
  EXPECT_EQ("application/x-www-form-urlencoded", exchanges[0].header("Content-Type"));
}

TEST_F(LmsExchange, FollowsFourSameOriginRedirectsWithinOneAttempt) {
  // The chain uses an absolute URL, a root-relative path and a relative path, under 302, 307, 301
  // and 308, all on the origin.
  lms.on_path(std::string(REST_PATH), Reply::redirect(302, lms.origin_url("/r1")));
  lms.on_path("/r1", Reply::redirect(307, "/r2"));
  lms.on_path("/r2", Reply::redirect(301, "r3"));
  lms.on_path("/r3", Reply::redirect(308, lms.origin_url("/r4")));
  lms.on_path("/r4", Reply::json(Json{{"arrived", true}}));
  auto reply = post(REST_PATH, true);
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ((Json{{"arrived", true}}), *reply);
  // Five exchanges, the post plus four redirects, still count as one LMS call.
  EXPECT_EQ(5u, lms.exchange_count());
  EXPECT_EQ(1u, client->lms_call_count());
}

TEST_F(LmsExchange, TheFifthRedirectFailsTheExchange) {
  // REST_PATH leads to /r1 and each /ri to the next, so the hop from /r4 is the fifth redirect.
  // /r5 is never fetched, and five exchanges are logged.
  lms.on_path(std::string(REST_PATH), Reply::redirect(302, "/r1"));
  for (int i = 1; i <= 4; ++i) {
    lms.on_path("/r" + std::to_string(i), Reply::redirect(302, "/r" + std::to_string(i + 1)));
  }
  lms.on_path("/r5", Reply::json(Json::object()));
  auto reply = post(REST_PATH, false);
  ASSERT_FALSE(reply);
  EXPECT_EQ(CoreError::network_failed("too many redirects"), reply.error());
  EXPECT_EQ(5u, lms.exchange_count());
}

TEST_F(LmsExchange, ARedirectToAnotherOriginIsTheReply) {
  for (const std::string& target : {std::string("https://elsewhere.example/x"),
                                    "http://" + test::origin_host() + std::string(REST_PATH),
                                    "https://" + test::origin_host() + ":8443/x"}) {
    // Clearing the log makes exchange_count cover this target only.
    lms.reset_log();
    lms.on_path(std::string(REST_PATH), Reply::redirect(302, target));
    client->begin_budget(8, 25s);
    auto reply = post(REST_PATH, false);
    ASSERT_FALSE(reply) << target;
    // A redirect to another host, scheme or port is not followed; the 302 itself fails the
    // request.
    EXPECT_EQ("network request failed: LMS returned HTTP 302 Found", reply.error().to_string()) << target;
    EXPECT_EQ(1u, lms.exchange_count()) << target;
  }
}

TEST_F(LmsExchange, LimitsTheBodyWhetherAnnouncedOrStreamed) {
  // A quote, 98 x and a quote make exactly 100 bytes; the over paths add a space for 101.
  const std::string body = "\"" + std::string(98, 'x') + "\"";  // 100 bytes
  lms.on_path("/exact", Reply::json_text(body));
  lms.on_path("/exact-chunked", Reply::json_text(body).chunked(7));
  lms.on_path("/over", Reply::json_text(body + " "));
  lms.on_path("/over-chunked", Reply::json_text(body + " ").chunked(7));
  EXPECT_TRUE(post("/exact", false, 100));
  EXPECT_TRUE(post("/exact-chunked", false, 100));
  const CoreError over = CoreError::invalid_response("response exceeds 100 byte limit");
  EXPECT_EQ(over, post("/over", false, 100).error());
  EXPECT_EQ(over, post("/over-chunked", false, 100).error());
}

TEST_F(LmsExchange, AnOverLimitOutageIsNotRetriedButACutBodyIs) {
  // The 200-byte body fails the 100-byte limit, and that failure is not retried even though a
  // retry is allowed.
  lms.on_path("/big-outage", Reply::text(503, std::string(200, 'x')).with_header("Retry-After", "0"));
  auto big = post("/big-outage", true, 100);
  ASSERT_FALSE(big);
  EXPECT_EQ(CoreError::invalid_response("response exceeds 100 byte limit"), big.error());
  EXPECT_EQ(1u, lms.count_path("/big-outage"));

  // The first reply is cut after 10 bytes; the retry gets the second reply, which is whole.
  lms.on_path("/cut", {Reply::json_text("{\"a\":\"" + std::string(50, 'x') + "\"}").dropping_after(10).with_header(
                           "Retry-After", "0"),
                       Reply::json(Json{{"whole", true}})});
  auto cut = post("/cut", true);
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_EQ((Json{{"whole", true}}), *cut);
  EXPECT_EQ(2u, lms.count_path("/cut"));
  EXPECT_EQ(1u, client->retry_count());
}

TEST_F(LmsExchange, WaitsForRetryAfterThenRetries) {
  // The spaces around 1 must not stop it being read as one second.
  lms.on_path(std::string(REST_PATH), {Reply::with_status(429).with_header("Retry-After", " 1 "), Reply::json(7)});
  const auto started = std::chrono::steady_clock::now();
  auto reply = post(REST_PATH, true);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(Json(7), *reply);
  EXPECT_GE(elapsed, 1s);
  // The upper bound keeps a much longer wait from passing.
  EXPECT_LT(elapsed, 4s);
  EXPECT_EQ(2u, lms.exchange_count());
}

}  // namespace
}  // namespace orvo
