/*
 * Tests async::join over three gated Probe operations. All three start at once, and their results
 * come back as a tuple in argument order. A failure waits for the others to finish before it is
 * rethrown, and cancelling the caller cancels whatever is still running.
 */
#include "platform/async/join.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "async_probe.hpp"

namespace orvo {
namespace {

using async_test::Probe;
using Joined = std::tuple<int, std::string, int>;
using Harness = async_test::Harness<Joined>;

// Operations 0, 1 and 2 give 10, "one" and 12. When second_throws is set, operation 1 throws once
// its gate opens.
auto join_three(bool second_throws = false) {
  return [second_throws](Probe& probe) -> boost::asio::awaitable<Joined> {
    co_return co_await async::join(probe.operation<int>(0, 10),
                                   probe.operation<std::string>(1, "one", second_throws),
                                   probe.operation<int>(2, 12));
  };
}

TEST(AsyncJoin, StartsEveryOperationBeforeAnyFinishes) {
  Harness h(3);
  h.start(join_three());
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2}), h.probe.started);
  EXPECT_EQ(3u, h.probe.peak);
  EXPECT_FALSE(h.caller.done);
}

TEST(AsyncJoin, GivesResultsInArgumentOrderWhateverOrderTheyFinishIn) {
  Harness h(3);
  h.start(join_three());
  for (std::size_t index : {2u, 0u}) {
    h.open(index);
    EXPECT_FALSE(h.caller.done);
  }
  h.open(1);
  ASSERT_TRUE(h.caller.done);
  EXPECT_EQ((std::vector<std::size_t>{2, 0, 1}), h.probe.finished);
  ASSERT_TRUE(h.caller.result.has_value());
  EXPECT_EQ(Joined(10, "one", 12), *h.caller.result);
}

TEST(AsyncJoin, AFailingOperationLetsTheOthersFinishThenItsExceptionIsRethrown) {
  Harness h(3);
  h.start(join_three(true));
  h.open(1);
  EXPECT_FALSE(h.caller.done);
  // Gate 0 opens without a poll, so 0 and 2 finish in the same poll, and none is cancelled.
  h.probe.open(0);
  h.open(2);
  ASSERT_TRUE(h.caller.done);
  EXPECT_TRUE(h.probe.cancelled.empty());
  EXPECT_EQ("operation 1 failed", h.caller.failure_text());
}

TEST(AsyncJoin, CancellingTheCallerCancelsEveryOperationStillRunning) {
  Harness h(3);
  h.start(join_three());
  h.open(1);
  // Only 1 has finished at this point, so 0 and 2 receive the cancellation.
  h.cancel();
  ASSERT_TRUE(h.caller.done);
  EXPECT_EQ((std::vector<std::size_t>{1}), h.probe.finished);
  EXPECT_EQ((std::vector<std::size_t>{0, 2}), h.probe.cancelled);
  EXPECT_EQ(0u, h.probe.active);
  EXPECT_NE(std::string::npos, h.caller.failure_text().find("Operation canceled"));
}

}  // namespace
}  // namespace orvo
