#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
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
  std::string output = run_loop(
      R"({"version":4,"id":"slow","method":"refresh_dashboard","params":{}})"
      "\n"
      R"({"version":4,"id":"next","method":"hello","params":{}})"
      "\n",
      handler, limits);
  EXPECT_EQ(
      R"({"version":4,"id":"slow","error":{"code":"timeout","message":"The LMS took too long to respond. Try again shortly."}})"
      "\n"
      R"({"version":4,"id":"next","result":"hello"})"
      "\n",
      output);
  EXPECT_TRUE(slow_handler_cancelled);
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
