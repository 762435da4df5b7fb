/*
 * Tests parse_json_response, the Retry-After reader, the retry jitter, and the form posting of
 * MoodleClient. parse_json_response is given one FakeResponse and must read the whole body within
 * a byte limit, map the HTTP status, and accept exactly one JSON value. post_form sends the form
 * to a FakeHttpClient, retries a passing failure once when given Retry::Once, and waits
 * Retry-After or the jitter before the retry. The Posting fixture opens a budget of four attempts
 * in 25 s, which leaves room for one retry. Tests that loop over cases open it again so the
 * counters restart for each case.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "client/form_posting.hpp"
#include "fake_lms.hpp"

namespace orvo {
namespace {

using test::FakeHttpClient;
using test::FakeReply;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Runs parse_json_response to its end on one scripted reply and keeps only the parsed value.
Result<Json> parse(FakeReply reply, std::uint64_t max_bytes) {
  test::FakeResponse response(std::move(reply));
  Result<JsonReply> parsed = test::run(parse_json_response(response, max_bytes));
  if (!parsed) return unexpected(std::move(parsed).error());
  return std::move(parsed->value);
}

// Sends the body without an announced length, so any limit must be enforced while the body
// streams.
FakeReply unannounced(FakeReply reply) {
  reply.announce_length = false;
  return reply;
}

// Delivers the body in exactly the given pieces, so a test can choose where the limit is crossed.
FakeReply in_chunks(std::vector<std::string> chunks, bool announce) {
  FakeReply reply;
  reply.chunks = std::move(chunks);
  reply.announce_length = announce;
  return reply;
}

class Posting : public ::testing::Test {
 protected:
  void SetUp() override {
    http = std::make_shared<FakeHttpClient>();
    client = test::client_with(http);
    client->begin_budget(4, 25s);
  }
  // Posts the single field a=b to the web service endpoint, with a default limit of 1000 bytes.
  Result<Json> post(bool retry, std::uint64_t max_bytes = 1000) {
    auto url = client->endpoint("webservice/rest/server.php");
    if (!url) ADD_FAILURE() << url.error().to_string();
    return test::run(client->post_form(*url, {{"a", "b"}}, max_bytes, retry ? Retry::Once : Retry::Never));
  }

  std::shared_ptr<FakeHttpClient> http;
  std::unique_ptr<MoodleClient> client;
};

TEST(ParseJsonResponse, MapsTheStatusOnceTheWholeBodyIsRead) {
  struct Case {
    unsigned status;
    std::optional<CoreError> error;  // none: the body's JSON
  };
  // Any 2xx is success; 401 and 403 are authentication failures; 408 is timeout; 429 is rate
  // limited; 500 to 599 are service unavailable. Every other code is network_failed, naming the
  // status and its reason phrase, or "<unknown status code>" when there is none.
  const Case cases[] = {
      {200, std::nullopt},
      {201, std::nullopt},
      {299, std::nullopt},
      {401, CoreError::authentication_failed("LMS rejected the session")},
      {403, CoreError::authentication_failed("LMS rejected the session")},
      {408, CoreError::timeout()},
      {429, CoreError::rate_limited()},
      {500, CoreError::service_unavailable()},
      {503, CoreError::service_unavailable()},
      {599, CoreError::service_unavailable()},
      {101, CoreError::network_failed("LMS returned HTTP 101 Switching Protocols")},
      {302, CoreError::network_failed("LMS returned HTTP 302 Found")},
      {304, CoreError::network_failed("LMS returned HTTP 304 Not Modified")},
      {400, CoreError::network_failed("LMS returned HTTP 400 Bad Request")},
      {404, CoreError::network_failed("LMS returned HTTP 404 Not Found")},
      {407, CoreError::network_failed("LMS returned HTTP 407 Proxy Authentication Required")},
      {499, CoreError::network_failed("LMS returned HTTP 499 <unknown status code>")},
      {600, CoreError::network_failed("LMS returned HTTP 600 <unknown status code>")},
  };
  for (const Case& c : cases) {
    test::FakeResponse response(FakeReply::text(c.status, R"({"ok":true})"));
    auto outcome = test::run(parse_json_response(response, 1000));
    if (c.error) {
      ASSERT_FALSE(outcome) << c.status;
      EXPECT_EQ(*c.error, outcome.error()) << c.status;
      // A chunks_read of 2 for this one-piece body is what the test takes as the body having been
      // read to its end before the error is returned.
      EXPECT_EQ(2u, response.chunks_read) << "the body is read to its end first: " << c.status;
    } else {
      ASSERT_TRUE(outcome) << c.status;
      EXPECT_EQ((Json{{"ok", true}}), outcome->value);
    }
  }
}

TEST(ParseJsonResponse, AcceptsExactlyMaxBytesAnnouncedOrStreamed) {
  // Two quotes plus 98 characters make 100 bytes. This passes a limit of 100 whether or not the
  // length is announced, and fails a limit of 99, with the limit named in the error.
  const std::string body = "\"" + std::string(98, 'x') + "\"";  // 100 bytes
  const CoreError over = CoreError::invalid_response("response exceeds 99 byte limit");
  EXPECT_EQ(Json(std::string(98, 'x')), *parse(FakeReply::text(200, body), 100));
  EXPECT_EQ(Json(std::string(98, 'x')), *parse(unannounced(FakeReply::text(200, body)), 100));
  EXPECT_EQ(over, parse(FakeReply::text(200, body), 99).error());
  EXPECT_EQ(over, parse(unannounced(FakeReply::text(200, body)), 99).error());
  // Streamed in pieces: the chunk that crosses the limit is refused.
  EXPECT_EQ(Json("abcdef"), *parse(in_chunks({"\"ab", "cd", "ef\""}, false), 8));
  EXPECT_EQ(CoreError::invalid_response("response exceeds 7 byte limit"),
            parse(in_chunks({"\"ab", "cd", "ef\""}, false), 7).error());
}

// An announced length one byte over the limit is refused with no chunk read. The 503 status is
// never mapped, which shows the size check comes first.
TEST(ParseJsonResponse, RefusesAnOverLimitAnnouncementBeforeReadingAnyBody) {
  FakeReply reply = FakeReply::text(503, "{}");
  reply.announced = 2097153;
  test::FakeResponse response(std::move(reply));
  auto outcome = test::run(parse_json_response(response, 2097152));
  ASSERT_FALSE(outcome);
  EXPECT_EQ("invalid Moodle response: response exceeds 2097152 byte limit", outcome.error().to_string());
  EXPECT_EQ(0u, response.chunks_read);
}

// Whitespace around a single value is allowed, and so are bare scalars and null. An empty body,
// two values, trailing text, a truncated object, HTML or an embedded NUL each give
// InvalidResponse, with a text that starts "expected JSON: " and carries a description.
TEST(ParseJsonResponse, AcceptsOnlyOneJsonValueWithWhitespaceAround) {
  EXPECT_EQ((Json{{"a", 1}}), *parse(FakeReply::text(200, "  \t{\"a\":1}\n"), 100));
  EXPECT_EQ(Json(nullptr), *parse(FakeReply::text(200, "null"), 100));
  EXPECT_EQ(Json(7), *parse(FakeReply::text(200, "7"), 100));
  for (std::string body : {""s, "{} {}"s, "[1] x"s, "{\"a\":"s, "<html></html>"s, "123\0"s, "{\"a\":1}\0garbage"s}) {
    auto outcome = parse(FakeReply::text(200, body), 100);
    ASSERT_FALSE(outcome) << body;
    EXPECT_EQ(CoreError::Kind::InvalidResponse, outcome.error().kind()) << body;
    EXPECT_EQ(0u, outcome.error().text().rfind("expected JSON: ", 0)) << outcome.error().text();
    EXPECT_GT(outcome.error().text().size(), std::string("expected JSON: ").size());
  }
}

// A reply that cannot be read is described by the kind and place of its fault,
// none of its bytes quoted.
TEST(ParseJsonResponse, DescribesAMalformedReplyWithoutQuotingIt) {
  // The expected texts give the line, column and kind of the parse fault, but never the content of
  // the strings in the body.
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {R"({"token":"9f2c4e1a7b3d5c6e8f0a1b2c3d4e5f60" x})",
       "expected JSON: parse error at line 1, column 45: syntax error while parsing object - invalid literal; expected '}'"},
      {"{\"wstoken\":\"9f2c4e1a7b3d5c6e\x01\"}",
       "expected JSON: parse error at line 1, column 29: syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
      {"123\0"s,
       "expected JSON: parse error at line 1, column 4: syntax error while parsing value - unexpected NUL byte; expected end of input"},
  };
  for (const Case& c : cases) {
    auto outcome = parse(FakeReply::text(200, c.body), 1000);
    ASSERT_FALSE(outcome) << c.body;
    EXPECT_EQ(CoreError::Kind::InvalidResponse, outcome.error().kind());
    EXPECT_EQ(c.text, outcome.error().text());
  }
}

// A body cut short gives the transport error, not a JSON error: network_failed with its text, or
// timeout when the HttpError is flagged as a time-out.
TEST(ParseJsonResponse, ABodyCutShortIsTheTransportError) {
  FakeReply cut = FakeReply::text(200, "{\"a\":");
  cut.body_error = http::HttpError{"connection closed before the end of the body", false};
  EXPECT_EQ(CoreError::network_failed("connection closed before the end of the body"),
            parse(std::move(cut), 100).error());
  FakeReply stalled = FakeReply::text(200, "{");
  stalled.body_error = http::HttpError{"read timed out", true};
  EXPECT_EQ(CoreError::timeout(), parse(std::move(stalled), 100).error());
}

TEST(RetryAfter, HonoursWholeSecondsUpToTen) {
  struct Case {
    std::string value;
    std::optional<std::chrono::seconds> delay;
  };
  // Accepted: whole seconds from 0 to 10, with spaces or tabs around, a leading plus and leading
  // zeros. Refused: values over 10, overflowing values, negative or fractional values, empty or
  // blank values, inner spaces, a unit, an HTTP date, and a trailing DEL or CR or a leading
  // non-breaking space.
  const Case cases[] = {
      {"3", 3s},
      {"0", 0s},
      {"10", 10s},
      {" 7 ", 7s},
      {"\t7\t", 7s},
      {"+4", 4s},
      {"007", 7s},
      {"11", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+ 4", std::nullopt},
      {"4 s", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"3\x7f", std::nullopt},
      {"3\r", std::nullopt},
      {"\xc2\xa0" "3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.delay, retry_after_value(c.value)) << "[" << c.value << "]";

  // The lower-case header name is still found, so the header lookup ignores case.
  test::FakeResponse with(FakeReply::text(503, "").with_header("retry-after", "2"));
  EXPECT_EQ(std::optional(2s), retry_after_delay(with));
  test::FakeResponse without(FakeReply::text(503, ""));
  EXPECT_EQ(std::nullopt, retry_after_delay(without));
}

TEST(RetryJitter, Is250To1000MillisecondsFromTheNanosecondsOfTheWallClock) {
  using std::chrono::system_clock;
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::duration since_epoch;
    std::chrono::milliseconds jitter;
  };
  // The jitter is 250 ms plus the nanoseconds within the second modulo 751, in milliseconds. For
  // example, 5 s plus 100 ns gives 100 % 751 = 100, so 350 ms, and 750 ns gives the maximum of
  // 1000 ms. Times before the epoch give 250 ms.
  const Case cases[] = {
      {0ns, 250ms},
      {750ns, 1000ms},
      {751ns, 250ms},
      {1'700'000'000s + 999'999'999ns, 250ms + std::chrono::milliseconds(999'999'999 % 751)},
      {5s + 100ns, 350ms},
      {-1ns, 250ms},
      {-1'000s, 250ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.jitter, retry_jitter_at(epoch + c.since_epoch)) << c.since_epoch.count();
  }
  // The live wall clock must also land within 250 to 1000 ms.
  auto now = retry_jitter();
  EXPECT_GE(now, 250ms);
  EXPECT_LE(now, 1000ms);
}

TEST_F(Posting, RetriesPassingFailuresOnceAndGivesTheSecondReply) {
  struct Case {
    FakeReply first;
    const char* label;
  };
  std::vector<Case> cases;
  // The retried statuses include 404, although 404 on its own maps to network_failed. Retry-After
  // 0 keeps these retries quick.
  for (unsigned status : {404u, 408u, 429u, 500u, 502u, 503u, 599u}) {
    cases.push_back({FakeReply::text(status, "{}").with_header("Retry-After", "0"), "status"});
  }
  cases.push_back({FakeReply::failure("connection refused"), "no response"});
  cases.push_back({FakeReply::failure("connect timed out", true), "time-out"});
  // A 200 whose body is cut short is also retried.
  FakeReply cut = FakeReply::text(200, "{");
  cut.body_error = http::HttpError{"connection reset", false};
  cases.push_back({std::move(cut).with_header("Retry-After", "0"), "body cut short"});

  for (Case& c : cases) {
    http->requests.clear();
    http->replies.clear();
    http->replies.push_back(std::move(c.first));
    http->replies.push_back(FakeReply::text(200, R"({"second":true})"));
    // Opening the budget again restarts both counters, so each case must see exactly two calls and
    // one retry.
    client->begin_budget(4, 25s);
    auto outcome = post(true);
    ASSERT_TRUE(outcome) << c.label << ": " << outcome.error().to_string();
    EXPECT_EQ((Json{{"second", true}}), *outcome);
    EXPECT_EQ(2u, http->requests.size());
    EXPECT_EQ(2u, client->lms_call_count());
    EXPECT_EQ(1u, client->retry_count());
  }
}

TEST_F(Posting, NeverRetriesRejectionsInvalidRepliesOrWithRetryOff) {
  struct Case {
    FakeReply reply;
    bool retry;
    std::string message_start;  // the whole message, or its start where the reader words it
  };
  // The announced 1001 bytes is one over the default limit of 1000.
  FakeReply over_limit = FakeReply::text(503, "{}");
  over_limit.announced = 1001;
  // Rejections, over-limit replies and non-JSON replies are not retried even with Retry::Once, and
  // outages are not retried with Retry::Never. The last case expects the token=abc part of the
  // failure text to appear as [REDACTED] in the message.
  Case cases[] = {
      {FakeReply::text(401, "{}"), true, "authentication failed: LMS rejected the session"},
      {FakeReply::text(403, "{}"), true, "authentication failed: LMS rejected the session"},
      {std::move(over_limit), true, "invalid Moodle response: response exceeds 1000 byte limit"},
      {FakeReply::text(200, "not json"), true, "invalid Moodle response: expected JSON: "},
      {FakeReply::text(503, "{}"), false, "LMS service unavailable"},
      {FakeReply::text(429, "{}"), false, "LMS rate limit reached"},
      {FakeReply::failure("connection refused"), false, "network request failed: connection refused"},
      {FakeReply::failure("proxy refused token=abc&x"), false, "network request failed: proxy refused [REDACTED]&x"},
  };
  for (Case& c : cases) {
    http->requests.clear();
    http->replies.clear();
    http->replies.push_back(std::move(c.reply));
    http->replies.push_back(FakeReply::text(200, "{}"));
    client->begin_budget(4, 25s);
    auto outcome = post(c.retry);
    ASSERT_FALSE(outcome) << c.message_start;
    EXPECT_EQ(0u, outcome.error().to_string().rfind(c.message_start, 0)) << outcome.error().to_string();
    EXPECT_EQ(1u, http->requests.size()) << c.message_start;
    EXPECT_EQ(0u, client->retry_count());
  }
}

// When the retry fails as well, its error is the one returned, and there is no third request.
TEST_F(Posting, TwoFailuresGiveTheSecondError) {
  http->replies.push_back(FakeReply::text(503, "{}").with_header("Retry-After", "0"));
  http->replies.push_back(FakeReply::text(429, "{}"));
  http->replies.push_back(FakeReply::text(200, "{}"));
  auto outcome = post(true);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(CoreError::rate_limited(), outcome.error());
  EXPECT_EQ(2u, http->requests.size());
  EXPECT_EQ(1u, client->retry_count());
}

TEST_F(Posting, SendsTheFormEncodedToTheUrl) {
  http->replies.push_back(FakeReply::text(200, "[]"));
  auto url = client->endpoint("login/token.php");
  ASSERT_TRUE(url);
  // This call omits the Retry argument and expects a single request.
  auto outcome = test::run(client->post_form(*url, {{"user name", "a&b=c"}, {"p", "ü*-._~+"}}, 100));
  ASSERT_TRUE(outcome);
  ASSERT_EQ(1u, http->requests.size());
  EXPECT_EQ(std::string(FIXED_LMS_ORIGIN) + "/login/token.php", http->requests[0].url);
  // A space becomes +, and & and = are percent-encoded. The ü goes out as its UTF-8 bytes, * - . _
  // pass through, and ~ and + are percent-encoded.
  EXPECT_EQ("user+name=a%26b%3Dc&p=%C3%BC*-._%7E%2B", http->requests[0].body);
}

// The measured waits: Retry-After when usable, else the jitter.
TEST_F(Posting, WaitsForRetryAfterBeforeTheRetry) {
  // With Retry-After 1 the gap between the two requests is about one second; the 10 ms below that
  // allows for timer slack.
  http->replies.push_back(FakeReply::text(503, "{}").with_header("Retry-After", "1"));
  http->replies.push_back(FakeReply::text(200, "{}"));
  ASSERT_TRUE(post(true));
  ASSERT_EQ(2u, http->requests.size());
  auto waited = http->requests[1].at - http->requests[0].at;
  EXPECT_GE(waited, 990ms);
  EXPECT_LT(waited, 3s);
}

TEST_F(Posting, WaitsForTheJitterWithoutAUsableRetryAfter) {
  // Eleven exceeds the cap and 1.5 is not whole seconds, so both fall back to the 250 to 1000 ms
  // jitter, checked with widened bounds.
  for (const char* header : {"11", "1.5"}) {
    http->requests.clear();
    http->replies.push_back(FakeReply::text(503, "{}").with_header("Retry-After", header));
    http->replies.push_back(FakeReply::text(200, "{}"));
    client->begin_budget(4, 25s);
    ASSERT_TRUE(post(true));
    ASSERT_EQ(2u, http->requests.size());
    auto waited = http->requests[1].at - http->requests[0].at;
    EXPECT_GE(waited, 245ms) << header;
    EXPECT_LT(waited, 2500ms) << header;
  }
}

TEST_F(Posting, TheWaitEndsWithTheRequest) {
  using boost::asio::experimental::awaitable_operators::operator||;
  // Retry-After 10 would hold the retry for ten seconds.
  http->replies.push_back(FakeReply::text(503, "{}").with_header("Retry-After", "10"));
  http->replies.push_back(FakeReply::text(200, "{}"));
  auto url = client->endpoint("webservice/rest/server.php");
  ASSERT_TRUE(url);
  const auto started = std::chrono::steady_clock::now();
  auto limit = [](std::chrono::milliseconds after) -> boost::asio::awaitable<int> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, after);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return 0;
  };
  // operator|| races the post against a 200 ms timer. The timer wins, as index 1 shows, and ending
  // the race ends the wait too: only the first request goes out, and the whole test stays well
  // under 5 s.
  auto outcome = test::run(client->post_form(*url, {}, 100, Retry::Once) || limit(200ms));
  EXPECT_EQ(1u, outcome.index());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(1u, http->requests.size());
  EXPECT_EQ(1u, client->lms_call_count());
}

}  // namespace
}  // namespace orvo
