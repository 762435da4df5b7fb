/*
 * Tests async::ordered_window, where operation i gives 100 + i. At most limit operations are
 * started but not yet taken, and results are taken from the head in input order. Cancellation or a
 * throw cancels what is running and starts nothing more.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async_probe.hpp"
#include "platform/async/window.hpp"

namespace orvo {
namespace {

using async_test::Probe;
using async_test::WindowCase;
using Harness = async_test::Harness<std::vector<int>>;

// throwing defaults to SIZE_MAX, which matches no index, so nothing throws.
auto window(std::size_t limit, std::size_t count, std::size_t throwing = SIZE_MAX) {
  return [=](Probe& probe) -> boost::asio::awaitable<std::vector<int>> {
    std::vector<boost::asio::awaitable<int>> operations;
    for (std::size_t i = 0; i < count; ++i) {
      operations.push_back(probe.operation<int>(i, static_cast<int>(100 + i), i == throwing));
    }
    co_return co_await async::ordered_window(limit, std::move(operations));
  };
}

TEST(AsyncOrderedWindow, StartsOnlyWhileFewerThanTheLimitAreStartedAndUntakenAndKeepsInputOrder) {
  // Trace of the first row, limit 2 of 5: 0 and 1 start. 1 finishes but waits behind 0, so nothing
  // new starts. Opening 0 takes 0 and 1 and starts 2 and 3. 3 then waits behind 2, and opening 2
  // starts 4.
  const std::vector<WindowCase> cases = {
      {"slow head holds back later starts", 2, 5, 2, {{1, 2}, {0, 4}, {3, 4}, {2, 5}, {4, 5}}},
      {"limit one runs one after another", 1, 3, 1, {{0, 2}, {1, 3}, {2, 3}}},
      {"limit above count starts all", 8, 3, 3, {{2, 3}, {1, 3}, {0, 3}}},
      {"four of six", 4, 6, 4, {{3, 4}, {2, 4}, {1, 4}, {0, 6}, {5, 6}, {4, 6}}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.count);
    h.start(window(c.limit, c.count));
    EXPECT_EQ(c.started_at_first, h.probe.started.size());
    for (auto [open, started] : c.steps) {
      h.open(open);
      EXPECT_EQ(started, h.probe.started.size()) << "after opening " << open;
      EXPECT_LE(h.probe.active, c.limit);
    }
    ASSERT_TRUE(h.caller.done);
    std::vector<int> expected;
    std::vector<std::size_t> input_order;
    for (std::size_t i = 0; i < c.count; ++i) {
      expected.push_back(static_cast<int>(100 + i));
      input_order.push_back(i);
    }
    ASSERT_TRUE(h.caller.result.has_value());
    EXPECT_EQ(expected, *h.caller.result);
    // In every row, operations start in input order.
    EXPECT_EQ(input_order, h.probe.started);
  }
}

TEST(AsyncOrderedWindow, NoOperationsGiveNoResults) {
  Harness h(0);
  h.start(window(4, 0));
  ASSERT_TRUE(h.caller.done);
  EXPECT_FALSE(h.caller.failure);
  EXPECT_TRUE(h.caller.result->empty());
}

TEST(AsyncOrderedWindow, CancellingTheCallerCancelsWhatIsInFlightAndStartsNothingMore) {
  Harness h(6);
  h.start(window(3, 6));
  // 1 finishes but is not taken while 0 runs, so no slot frees, and 3 to 5 never start.
  h.open(1);
  h.cancel();
  ASSERT_TRUE(h.caller.done);
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2}), h.probe.started);
  EXPECT_EQ((std::vector<std::size_t>{0, 2}), h.probe.cancelled);
  EXPECT_EQ(0u, h.probe.active);
  EXPECT_NE(std::string::npos, h.caller.failure_text().find("Operation canceled"));
}

TEST(AsyncOrderedWindow, AThrowingOperationCancelsTheRestAndItsExceptionIsRethrown) {
  Harness h(5);
  h.start(window(2, 5, 1));
  // Opening 1 makes it throw; 0, still waiting, is cancelled, and 2 to 4 never start.
  h.open(1);
  ASSERT_TRUE(h.caller.done);
  EXPECT_EQ((std::vector<std::size_t>{0}), h.probe.cancelled);
  EXPECT_EQ((std::vector<std::size_t>{0, 1}), h.probe.started);
  EXPECT_EQ("operation 1 failed", h.caller.failure_text());
}

}  // namespace
}  // namespace orvo
