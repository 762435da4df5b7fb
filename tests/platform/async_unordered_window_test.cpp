/*
 * Tests async::unordered_window, where a finishing operation frees its slot at once so the next
 * one starts. Results come back as Finished records, each holding an index and a value, in
 * completion order. Operation i gives "r" followed by i. Cancellation and a throw both cancel what
 * is running.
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
using Results = std::vector<async::Finished<std::string>>;
using Harness = async_test::Harness<Results>;

auto window(std::size_t limit, std::size_t count, std::size_t throwing = SIZE_MAX) {
  return [=](Probe& probe) -> boost::asio::awaitable<Results> {
    std::vector<boost::asio::awaitable<std::string>> operations;
    for (std::size_t i = 0; i < count; ++i) {
      operations.push_back(probe.operation<std::string>(i, "r" + std::to_string(i), i == throwing));
    }
    co_return co_await async::unordered_window(limit, std::move(operations));
  };
}

TEST(AsyncUnorderedWindow, StartsTheNextOperationAsSoonAsAnyFinishesAndGivesResultsInCompletionOrder) {
  // First row, limit 2 of 5: opening 1 starts 2, opening 0 starts 3, and opening 3 starts 4.
  // Results follow the opening order 1, 0, 3, 2, 4.
  const std::vector<WindowCase> cases = {
      {"a later finish frees a slot at once", 2, 5, 2, {{1, 3}, {0, 4}, {3, 5}, {2, 5}, {4, 5}}},
      {"limit one runs one after another", 1, 3, 1, {{0, 2}, {1, 3}, {2, 3}}},
      {"limit above count starts all", 8, 3, 3, {{2, 3}, {0, 3}, {1, 3}}},
      {"four of six", 4, 6, 4, {{3, 5}, {2, 6}, {5, 6}, {1, 6}, {0, 6}, {4, 6}}},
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
    ASSERT_TRUE(h.caller.result.has_value());
    ASSERT_EQ(c.count, h.caller.result->size());
    for (std::size_t i = 0; i < c.count; ++i) {
      // Each row opens every operation once, so step i names the operation that finished i-th.
      std::size_t opened = c.steps[i].first;
      EXPECT_EQ(opened, (*h.caller.result)[i].index);
      EXPECT_EQ("r" + std::to_string(opened), (*h.caller.result)[i].value);
    }
  }
}

TEST(AsyncUnorderedWindow, OperationsFinishingTogetherAreAllTaken) {
  Harness h(6);
  h.start(window(3, 6));
  // Gate 2 opens without a poll, so 2 and 0 finish in the same poll. Both slots refill, giving
  // five starts, and 2 is taken first.
  h.probe.open(2);
  h.open(0);
  EXPECT_EQ(5u, h.probe.started.size());
  for (std::size_t i : {1u, 3u, 4u, 5u}) h.open(i);
  ASSERT_TRUE(h.caller.done);
  ASSERT_EQ(6u, h.caller.result->size());
  EXPECT_EQ(2u, (*h.caller.result)[0].index);
  EXPECT_EQ(0u, (*h.caller.result)[1].index);
}

TEST(AsyncUnorderedWindow, CancellingTheCallerCancelsWhatIsInFlightAndStartsNothingMore) {
  Harness h(6);
  h.start(window(2, 6));
  // 0 finishing starts 2; the cancel then stops 1 and 2, and nothing more starts.
  h.open(0);
  h.cancel();
  ASSERT_TRUE(h.caller.done);
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2}), h.probe.started);
  EXPECT_EQ((std::vector<std::size_t>{1, 2}), h.probe.cancelled);
  EXPECT_EQ(0u, h.probe.active);
  EXPECT_NE(std::string::npos, h.caller.failure_text().find("Operation canceled"));
}

TEST(AsyncUnorderedWindow, AThrowingOperationCancelsTheRestAndItsExceptionIsRethrown) {
  Harness h(5);
  h.start(window(3, 5, 2));
  // 2 throws while 0 and 1 are still waiting, so both are cancelled.
  h.open(2);
  ASSERT_TRUE(h.caller.done);
  EXPECT_EQ((std::vector<std::size_t>{0, 1}), h.probe.cancelled);
  EXPECT_EQ("operation 2 failed", h.caller.failure_text());
}

}  // namespace
}  // namespace orvo
