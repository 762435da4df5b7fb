#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "process_runner.hpp"
#include "service/request_loop.hpp"

namespace orvo {
namespace {

namespace asio = boost::asio;

// Runs the loop over `input` with `handler` and the given limits; gives the output.
std::string run_loop(const std::string& input, RequestHandler handler, TimeLimits limits) {
  int in[2], out[2];
  EXPECT_EQ(0, ::pipe(in));
  EXPECT_EQ(0, ::pipe(out));
  std::thread feeder([&] {
    [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
  });
  std::string output;
  std::thread drainer([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  });
  asio::io_context io;
  asio::thread_pool pool(1);
  asio::co_spawn(io, run_request_loop(in[0], out[1], std::move(handler), limits, pool), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  pool.join();
  ::close(out[1]);
  feeder.join();
  drainer.join();
  ::close(in[0]);
  ::close(out[0]);
  return output;
}

Response echo_method(const Request& request) {
  Response response;
  response.id = request.id;
  response.result = Json(std::string(method_name(request.method)));
  return response;
}

std::string request_line(std::string_view id, std::string_view method) {
  return R"({"version":4,"id":")" + std::string(id) + R"(","method":")" + std::string(method) + R"(","params":{}})" "\n";
}

std::string result_line(std::string_view id, std::string_view method) {
  return R"({"version":4,"id":")" + std::string(id) + R"(","result":")" + std::string(method) + "\"}\n";
}

std::string time_limit_line(std::string_view id) {
  return R"({"version":4,"id":")" + std::string(id) +
         R"(","error":{"code":"timeout","message":"The LMS took too long to respond. Try again shortly."}})" "\n";
}

TEST(RequestLoop, AbandonsAHandlerPastItsLimitAndGoesOn) {
  bool slow_handler_cancelled = false;
  RequestHandler handler = [&](Request request) -> asio::awaitable<Response> {
    if (request.method == Method::RefreshDashboard) {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(30));
      try {
        co_await timer.async_wait(asio::use_awaitable);
      } catch (const boost::system::system_error&) {
        slow_handler_cancelled = true;
        throw;
      }
    }
    co_return echo_method(request);
  };
  TimeLimits limits{std::chrono::milliseconds(100), std::chrono::milliseconds(100), std::chrono::milliseconds(5000)};
  std::string output = run_loop(request_line("slow", "refresh_dashboard") + request_line("next", "hello"), handler, limits);
  EXPECT_EQ(time_limit_line("slow") + result_line("next", "hello"), output);
  EXPECT_TRUE(slow_handler_cancelled);
}

// Course requests wait on a timer and turn its cancellation into an ordinary
// error response, as the LMS calls do with their cancelled exchanges; the
// other methods answer at once.
asio::awaitable<Response> answer_cancellation_as_error(Request request) {
  if (request.method == Method::LoadCourse) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(30));
    auto [waited] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (waited) {
      Response response;
      response.id = request.id;
      response.error = ErrorEnvelope{"network_failed", "network request failed: request cancelled"};
      co_return response;
    }
  }
  co_return echo_method(request);
}

TEST(RequestLoop, NeverWritesWhatAnAbandonedHandlerMadeOfItsCancellation) {
  TimeLimits limits{std::chrono::milliseconds(5000), std::chrono::milliseconds(100), std::chrono::milliseconds(5000)};
  std::string output =
      run_loop(request_line("c", "load_course") + request_line("h", "hello"), answer_cancellation_as_error, limits);
  EXPECT_EQ(time_limit_line("c") + result_line("h", "hello"), output);
}

TEST(RequestLoop, AHandlerThatFinishesBeforeItsLimitIsNoticedKeepsItsResponse) {
  // The handler holds the thread past its limit without waiting: the limit's
  // timer cannot fire before the handler has finished. The next request waits
  // on a timer of its own, which a late callback of the first limit must not cancel.
  RequestHandler handler = [](Request request) -> asio::awaitable<Response> {
    if (request.method == Method::LoadCourse) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return echo_method(request);
  };
  TimeLimits limits{std::chrono::milliseconds(5000), std::chrono::milliseconds(50), std::chrono::milliseconds(5000)};
  std::string output = run_loop(request_line("c", "load_course") + request_line("r", "refresh_dashboard"), handler, limits);
  EXPECT_EQ(result_line("c", "load_course") + result_line("r", "refresh_dashboard"), output);
}

TEST(RequestLoop, PicksTheLimitByMethod) {
  TimeLimits limits;
  EXPECT_EQ(std::chrono::seconds(45), limits.for_method(Method::RefreshDashboard));
  EXPECT_EQ(std::chrono::seconds(30), limits.for_method(Method::LoadCourse));
  for (Method m : {Method::Hello, Method::AuthenticateWithPassword, Method::AuthenticateWithToken,
                   Method::DiscoverCapabilities, Method::ResolveDestination}) {
    EXPECT_EQ(std::chrono::seconds(25), limits.for_method(m));
  }
}

TEST(RequestLoop, AnswersUnreadableAndOversizeLinesWithEmptyIds) {
  RequestHandler handler = [](Request request) -> asio::awaitable<Response> { co_return echo_method(request); };
  std::string oversize(MAX_MESSAGE_BYTES + 5, ' ');
  std::string output = run_loop("\n" + oversize + "\n" + R"({"version":4,"id":"z","method":"nope"})", handler, {});
  auto lines = test::split_lines(output);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(0u, lines[0].find(R"({"version":4,"id":"","error":{"code":"invalid_input","message":"invalid JSON request: )"))
      << lines[0];
  EXPECT_EQ(R"({"version":4,"id":"","error":{"code":"invalid_input","message":"request exceeds 2097152 byte limit"}})",
            lines[1]);
  EXPECT_EQ(0u, lines[2].find(R"({"version":4,"id":"","error":{"code":"invalid_input","message":"invalid JSON request: )"))
      << lines[2];
}

}  // namespace
}  // namespace orvo
