#pragma once
// A wake-up signal between callbacks or coroutines on one single-threaded
// executor: `notify()` wakes the coroutine waiting in `wait()` (or
// `wait_until()`), or, when nobody waits yet, the next wait, which then ends
// at once. A notification is taken by the wait it ends; later waits block
// again until the next `notify()`.
//
// One coroutine waits at a time. A waiter whose cancellation slot is emitted
// stops waiting and is told so; a coroutine already cancelled when it would
// start waiting throws operation_aborted at its co_await, as every awaitable
// does. When a notification and a cancellation or the deadline meet at the
// same wake-up, the notification is reported.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/invariant.hpp"

namespace orvo::async {

// Why a wait ended.
enum class Wake { Notified, Deadline, Cancelled };

class WakeSignal {
 public:
  using time_point = boost::asio::steady_timer::time_point;

  explicit WakeSignal(const boost::asio::any_io_executor& executor) : timer_(executor, time_point::max()) {}

  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void notify() {
    notified_ = true;
    timer_.cancel();
  }

  // Waits for a notification or the waiter's cancellation.
  boost::asio::awaitable<Wake> wait() { return wait_until(time_point::max()); }

  // Waits for a notification, the deadline or the waiter's cancellation.
  boost::asio::awaitable<Wake> wait_until(time_point deadline) {
    namespace asio = boost::asio;
    if (!notified_) {
      ensure(!waiting_, "a wake-up signal has one waiter at a time");
      // The timer only ever expires at a deadline; a notification cancels it.
      timer_.expires_at(deadline);
      waiting_ = true;
      auto [ended] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
      waiting_ = false;
      if (!notified_) co_return ended ? Wake::Cancelled : Wake::Deadline;
    }
    notified_ = false;
    co_return Wake::Notified;
  }

 private:
  boost::asio::steady_timer timer_;
  bool notified_ = false;
  bool waiting_ = false;
};

}  // namespace orvo::async
