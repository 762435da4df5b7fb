#pragma once
// Bounded windows of concurrent operations, run inside the calling coroutine.
//
// ordered_window: operations start in input order; at most `limit` have been
// started whose results have not yet been taken, and results are taken
// strictly in input order (a slow head holds back later starts).
//
// unordered_window: operations start in input order; at most `limit` are in
// flight, the next one starting as soon as any finishes; results are taken in
// the order the operations finish.
//
// Both gather every result before they return. Each operation runs as a child
// of the caller on the caller's executor (no strand or thread of its own);
// the caller's executor must be single-threaded, as the process's one
// io_context is. Cancelling the caller cancels every child in flight, starts
// no further one, waits until the children have finished and then throws
// operation_aborted. A child that throws cancels the window the same way and
// its exception is rethrown.

#include <concepts>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "platform/async/wake_signal.hpp"
#include "platform/invariant.hpp"

namespace orvo::async {

// One result of an unordered window with the input position of its operation.
template <class T>
struct Finished {
  std::size_t index;
  T value;
};

namespace detail {

enum class TakeOrder { Input, Completion };

// What the children share with the driving coroutine. Children hold it by
// shared_ptr, so a child finishing late never touches freed memory.
template <class T>
struct WindowState {
  WindowState(boost::asio::any_io_executor executor, std::size_t count)
      : wake(executor),
        results(count),
        signals(std::make_unique<boost::asio::cancellation_signal[]>(count)),
        in_flight_flags(count, false) {}

  WakeSignal wake;  // notified by every finishing child
  std::vector<std::optional<T>> results;  // by input position
  std::vector<std::size_t> finished;       // input positions not yet taken, in completion order
  std::unique_ptr<boost::asio::cancellation_signal[]> signals;
  std::vector<bool> in_flight_flags;
  std::size_t in_flight = 0;
  std::exception_ptr failure;
};

template <class T>
class WindowDriver {
 public:
  WindowDriver(boost::asio::any_io_executor executor, std::vector<boost::asio::awaitable<T>> operations)
      : executor_(executor),
        operations_(std::move(operations)),
        state_(std::make_shared<WindowState<T>>(executor, operations_.size())) {}

  // Runs the window; `take` receives (input position, result) in take order.
  template <class Take>
  boost::asio::awaitable<void> run(std::size_t limit, TakeOrder order, Take take) {
    const std::size_t count = operations_.size();
    if (limit == 0 && count > 0) invariant_failure("window limit must be positive");
    std::size_t started = 0;
    std::size_t taken = 0;
    for (;;) {
      if (state_->failure) {
        cancel_children();
        co_await drain();
        std::rethrow_exception(state_->failure);
      }
      if (order == TakeOrder::Input) {
        while (taken < count && state_->results[taken]) {
          take(taken, std::move(*state_->results[taken]));
          state_->results[taken].reset();
          ++taken;
        }
      } else {
        std::vector<std::size_t> ready = std::move(state_->finished);
        state_->finished.clear();
        for (std::size_t index : ready) {
          take(index, std::move(*state_->results[index]));
          state_->results[index].reset();
          ++taken;
        }
      }
      if (taken == count) co_return;
      while (started < count) {
        bool room = order == TakeOrder::Input ? started - taken < limit : state_->in_flight < limit;
        if (!room) break;
        start(started++);
      }
      co_await wait_for_progress();
    }
  }

 private:
  static bool cancelled(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
  }

  void start(std::size_t index) {
    namespace asio = boost::asio;
    auto state = state_;
    state->in_flight_flags[index] = true;
    ++state->in_flight;
    asio::co_spawn(executor_, std::move(operations_[index]),
                   asio::bind_cancellation_slot(state->signals[index].slot(),
                                                [state, index](std::exception_ptr failure, T value) {
                                                  state->in_flight_flags[index] = false;
                                                  --state->in_flight;
                                                  if (failure) {
                                                    if (!state->failure) state->failure = failure;
                                                  } else {
                                                    state->results[index].emplace(std::move(value));
                                                    state->finished.push_back(index);
                                                  }
                                                  state->wake.notify();
                                                }));
  }

  // Waits until a child finishes. A cancelled caller abandons the window: its
  // cancellation is reset first, since a cancelled coroutine could not wait
  // for its children otherwise.
  boost::asio::awaitable<void> wait_for_progress() {
    namespace asio = boost::asio;
    asio::cancellation_state caller = co_await asio::this_coro::cancellation_state;
    if (!cancelled(caller)) co_await state_->wake.wait();
    caller = co_await asio::this_coro::cancellation_state;
    if (cancelled(caller)) {
      cancel_children();
      co_await asio::this_coro::reset_cancellation_state();
      co_await drain();
      throw boost::system::system_error(asio::error::operation_aborted, "window");
    }
  }

  void cancel_children() {
    for (std::size_t i = 0; i < state_->in_flight_flags.size(); ++i) {
      if (state_->in_flight_flags[i]) state_->signals[i].emit(boost::asio::cancellation_type::terminal);
    }
  }

  // Waits until no child is in flight.
  boost::asio::awaitable<void> drain() {
    while (state_->in_flight > 0) co_await state_->wake.wait();
  }

  boost::asio::any_io_executor executor_;
  std::vector<boost::asio::awaitable<T>> operations_;
  std::shared_ptr<WindowState<T>> state_;
};

}  // namespace detail

template <class T>
  requires std::default_initializable<T> && std::movable<T>
boost::asio::awaitable<std::vector<T>> ordered_window(std::size_t limit,
                                                      std::vector<boost::asio::awaitable<T>> operations) {
  std::vector<T> results;
  results.reserve(operations.size());
  detail::WindowDriver<T> driver(co_await boost::asio::this_coro::executor, std::move(operations));
  co_await driver.run(limit, detail::TakeOrder::Input,
                      [&results](std::size_t, T&& value) { results.push_back(std::move(value)); });
  co_return results;
}

template <class T>
  requires std::default_initializable<T> && std::movable<T>
boost::asio::awaitable<std::vector<Finished<T>>> unordered_window(
    std::size_t limit, std::vector<boost::asio::awaitable<T>> operations) {
  std::vector<Finished<T>> results;
  results.reserve(operations.size());
  detail::WindowDriver<T> driver(co_await boost::asio::this_coro::executor, std::move(operations));
  co_await driver.run(limit, detail::TakeOrder::Completion, [&results](std::size_t index, T&& value) {
    results.push_back(Finished<T>{index, std::move(value)});
  });
  co_return results;
}

}  // namespace orvo::async
