#include "platform/async/wake_signal.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "async_probe.hpp"

namespace orvo {
namespace {

namespace asio = boost::asio;
using async::Wake;
using async::WakeSignal;

enum class Step { Notify, CancelWaiter };

struct WakeCase {
  const char* name;
  bool notify_first;          // before the waiter starts
  bool deadline_passed;       // the waiter's deadline lies in the past
  std::vector<Step> then;     // taken in one turn, once the waiter waits
  std::optional<Wake> ended;  // how the wait ended; none: it still waits
};

TEST(AsyncWakeSignal, EndsAWaitByNotificationDeadlineOrCancellation) {
  const std::vector<WakeCase> cases = {
      {"notify before wait", true, false, {}, Wake::Notified},
      {"wait then notify", false, false, {Step::Notify}, Wake::Notified},
      {"no notification", false, false, {}, std::nullopt},
      {"cancelled waiter", false, false, {Step::CancelWaiter}, Wake::Cancelled},
      {"notification meets cancellation", false, false, {Step::Notify, Step::CancelWaiter}, Wake::Notified},
      {"cancellation meets notification", false, false, {Step::CancelWaiter, Step::Notify}, Wake::Notified},
      {"deadline passed", false, true, {}, Wake::Deadline},
      {"notification before a passed deadline", true, true, {}, Wake::Notified},
  };
  for (const WakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    WakeSignal signal(io.get_executor());
    async_test::Caller<Wake> waiter;
    if (c.notify_first) signal.notify();
    auto deadline = c.deadline_passed ? std::chrono::steady_clock::now() - std::chrono::seconds(1)
                                      : WakeSignal::time_point::max();
    waiter.spawn(io, signal.wait_until(deadline));
    io.poll();
    if (!c.then.empty()) {
      ASSERT_FALSE(waiter.done) << "ended before the steps";
      for (Step step : c.then) {
        if (step == Step::Notify) signal.notify();
        if (step == Step::CancelWaiter) waiter.cancel();
      }
    }
    if (c.deadline_passed) {
      io.run();  // the timer is due: run ends once the wait has
    } else {
      io.poll();
    }
    EXPECT_EQ(c.ended.has_value(), waiter.done);
    EXPECT_FALSE(waiter.failure) << waiter.failure_text();
    EXPECT_EQ(c.ended, waiter.result);
  }
}

TEST(AsyncWakeSignal, ANotificationIsTakenByTheWaitItEnds) {
  asio::io_context io;
  WakeSignal signal(io.get_executor());
  std::vector<Wake> ends;
  auto wait_twice = [&]() -> asio::awaitable<int> {
    ends.push_back(co_await signal.wait());
    ends.push_back(co_await signal.wait());
    co_return 0;
  };
  async_test::Caller<int> waiter;
  waiter.spawn(io, wait_twice());
  signal.notify();
  signal.notify();  // nobody waits: both notifications make one
  io.poll();
  EXPECT_EQ(std::vector<Wake>{Wake::Notified}, ends);
  EXPECT_FALSE(waiter.done);
  signal.notify();
  io.poll();
  EXPECT_EQ((std::vector<Wake>{Wake::Notified, Wake::Notified}), ends);
  EXPECT_TRUE(waiter.done);
}

}  // namespace
}  // namespace orvo
