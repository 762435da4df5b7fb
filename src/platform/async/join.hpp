#pragma once
// Joins a fixed set of awaitables: they run interleaved on the calling
// coroutine's executor and the caller resumes once every one has finished.
//
// Each operation runs as a child of the caller, on the caller's executor (no
// strand or thread of its own). Cancelling the caller (for example when a
// time limit abandons it) cancels every child still running; the join waits
// for all of them to finish and then throws operation_aborted. A child that
// throws does not cut the others short: once all have finished, the first
// exception in argument order is rethrown.

#include <cstddef>
#include <exception>
#include <tuple>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace orvo::async {

namespace detail {

// The parallel group completes with (order, e0, r0, e1, r1, ...): the
// exception of operation I sits at 1 + 2I, its result right after it.
template <class Group, std::size_t... I>
void rethrow_first_failure(const Group& group, std::index_sequence<I...>) {
  std::exception_ptr first;
  ((first = first ? first : std::get<1 + 2 * I>(group)), ...);
  if (first) std::rethrow_exception(first);
}

template <class... T, class Group, std::size_t... I>
std::tuple<T...> take_results(Group& group, std::index_sequence<I...>) {
  return std::tuple<T...>(std::move(std::get<2 + 2 * I>(group))...);
}

}  // namespace detail

template <class... T>
boost::asio::awaitable<std::tuple<T...>> join(boost::asio::awaitable<T>... operations) {
  static_assert(sizeof...(T) > 0, "join needs at least one operation");
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto group = co_await asio::experimental::make_parallel_group(
                   asio::co_spawn(executor, std::move(operations), asio::deferred)...)
                   .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted, "join");
  }
  detail::rethrow_first_failure(group, std::index_sequence_for<T...>{});
  co_return detail::take_results<T...>(group, std::index_sequence_for<T...>{});
}

}  // namespace orvo::async
