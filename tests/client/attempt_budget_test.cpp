/*
 * Tests the per-operation attempt budget of MoodleClient: begin_budget sets how many LMS attempts
 * may be taken and for how long, take_attempt grants or refuses one, and lms_call_count and
 * retry_count report what was spent. ManualClock replaces the monotonic clock so deadlines can be
 * hit to the nanosecond, and FakeHttpClient scripts the replies that make post_form with
 * Retry::Once ask for a second attempt. The tests show that a refused attempt becomes
 * CoreError::timeout, that a new budget resets both counters, and that concurrent calls draw on
 * one shared budget.
 */
#include <gtest/gtest.h>

#include "fake_lms.hpp"

namespace orvo {
namespace {

using test::client_with;
using test::FakeHttpClient;
using namespace std::chrono_literals;

// A client whose monotonic clock the test moves by hand.
struct ManualClock {
  // Starts 1000 hours past the clock's epoch, which leaves room for tests to step the clock
  // backwards.
  MonotonicClock::time_point now = MonotonicClock::time_point() + 1000h;
  MonotonicNow reader() {
    // The reader captures this, so the ManualClock must outlive any client given the reader.
    return [this] { return now; };
  }
};

// With no begin_budget there is no limit, but every grant still adds to lms_call_count.
TEST(AttemptBudget, WithoutABudgetEveryAttemptIsGrantedAndCounted) {
  auto client = client_with(std::make_shared<FakeHttpClient>());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(client->take_attempt());
  EXPECT_EQ(5u, client->lms_call_count());
}

TEST(AttemptBudget, RefusesOnceTheAttemptsAreSpent) {
  auto client = client_with(std::make_shared<FakeHttpClient>());
  // A budget of zero refuses even the first attempt, and a refusal adds nothing to lms_call_count.
  client->begin_budget(0, 25s);
  auto refused = client->take_attempt();
  ASSERT_FALSE(refused);
  EXPECT_EQ(CoreError::timeout(), refused.error());
  EXPECT_EQ(0u, client->lms_call_count());

  // A fresh budget replaces the spent one: two grants, then every further call is refused, and the
  // count stays at 2.
  client->begin_budget(2, 25s);
  EXPECT_TRUE(client->take_attempt());
  EXPECT_TRUE(client->take_attempt());
  EXPECT_FALSE(client->take_attempt());
  EXPECT_FALSE(client->take_attempt());
  EXPECT_EQ(2u, client->lms_call_count());
}

TEST(AttemptBudget, RefusesFromTheDeadlineInstantOnWithoutSpendingAnything) {
  ManualClock clock;
  auto client = client_with(std::make_shared<FakeHttpClient>(), clock.reader());
  client->begin_budget(3, 25s);

  // The deadline is exclusive: at 25 s minus 1 ns an attempt is granted, and at exactly 25 s it is
  // refused.
  clock.now += 25s - 1ns;
  EXPECT_TRUE(client->take_attempt());
  clock.now += 1ns;  // exactly the deadline
  EXPECT_FALSE(client->take_attempt());
  EXPECT_EQ(1u, client->lms_call_count());

  // The refusal kept the two remaining attempts: a clock that went back would grant them.
  clock.now -= 1s;
  // After stepping back to 24 s, the two attempts left of three are granted and a third is
  // refused.
  EXPECT_TRUE(client->take_attempt());
  EXPECT_TRUE(client->take_attempt());
  EXPECT_FALSE(client->take_attempt());
}

TEST(AttemptBudget, ANewBudgetRestoresTheAllowanceAndResetsBothCounters) {
  auto http = std::make_shared<FakeHttpClient>();
  ManualClock clock;
  auto client = client_with(http, clock.reader());
  // Retry-After 0 lets the retry go out at once, so the 503 and then the 200 spend both attempts
  // of the budget of two.
  http->replies.push_back(test::FakeReply::text(503, "").with_header("Retry-After", "0"));
  http->replies.push_back(test::FakeReply::text(200, "{}"));
  client->begin_budget(2, 25s);
  auto url = client->endpoint("webservice/rest/server.php");
  ASSERT_TRUE(url);
  ASSERT_TRUE(test::run(client->post_form(*url, {}, 100, Retry::Once)));
  EXPECT_EQ(2u, client->lms_call_count());
  EXPECT_EQ(1u, client->retry_count());
  EXPECT_FALSE(client->take_attempt());

  // An hour on, the old 25 s deadline has long passed, so the grants below show that the new
  // budget measures its deadline from the current clock.
  clock.now += 1h;
  client->begin_budget(2, 25s);
  EXPECT_EQ(0u, client->lms_call_count());
  EXPECT_EQ(0u, client->retry_count());
  EXPECT_TRUE(client->take_attempt());
  EXPECT_TRUE(client->take_attempt());
  EXPECT_FALSE(client->take_attempt());
}

// With a budget of one, the 502 spends the only attempt and the wanted retry is refused, so the
// call returns timeout rather than the 502's error.
TEST(AttemptBudget, ABudgetSpentBetweenTheAttemptsOfOneCallTurnsItsResultIntoTimeout) {
  auto http = std::make_shared<FakeHttpClient>();
  auto client = client_with(http);
  http->replies.push_back(test::FakeReply::text(502, "").with_header("Retry-After", "0"));
  http->replies.push_back(test::FakeReply::text(200, "{}"));
  client->begin_budget(1, 25s);
  auto url = client->endpoint("webservice/rest/server.php");
  ASSERT_TRUE(url);
  auto outcome = test::run(client->post_form(*url, {}, 100, Retry::Once));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(CoreError::timeout(), outcome.error());
  EXPECT_EQ(1u, http->requests.size());
  EXPECT_EQ(1u, client->lms_call_count());
  // The retry is counted as decided even though its attempt was refused, and the scripted 200 is
  // never requested.
  EXPECT_EQ(1u, client->retry_count());
}

// Both calls run at once through operator&&, and each wants two attempts: four wanted against a
// budget of three.
TEST(AttemptBudget, ConcurrentCallsOfOneOperationShareTheBudget) {
  using boost::asio::experimental::awaitable_operators::operator&&;
  auto http = std::make_shared<FakeHttpClient>();
  auto client = client_with(http);
  // Every first exchange fails with an outage that may be retried at once.
  http->responder = [](const test::FakeRequest&) {
    return test::FakeReply::text(503, "").with_header("Retry-After", "0");
  };
  client->begin_budget(3, 25s);
  auto url = client->endpoint("webservice/rest/server.php");
  ASSERT_TRUE(url);
  auto [first, second] = test::run(client->post_form(*url, {}, 100, Retry::Once) &&
                                   client->post_form(*url, {}, 100, Retry::Once));
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  // Three attempts granted among the four wanted; the one refused gives Timeout.
  EXPECT_EQ(3u, http->requests.size());
  EXPECT_EQ(3u, client->lms_call_count());
  EXPECT_EQ(2u, client->retry_count());
  // The != acts as an exclusive or: exactly one of the two calls must end in timeout.
  const bool one_timed_out = (first.error() == CoreError::timeout()) != (second.error() == CoreError::timeout());
  EXPECT_TRUE(one_timed_out);
}

}  // namespace
}  // namespace orvo
