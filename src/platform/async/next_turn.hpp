#pragma once
// A pause of one turn of the event loop, for long loops over records: what is
// already due (a time limit's watch among it) runs first, and a coroutine that
// has been abandoned meanwhile unwinds here.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvo::async {

inline boost::asio::awaitable<void> next_turn() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace orvo::async
