/*
 * Drives run_request_loop in-process over pipes, with handler coroutines supplied by the tests, to
 * check per-method time limits, the abandonment of slow handlers and the answers to unparseable
 * lines. run_loop feeds input from one thread and drains output from another, while the loop runs
 * on an io_context with a one-thread pool until input ends. The limit tests show that the loop
 * cancels a handler past its limit and writes its own timeout answer instead of anything that
 * handler returns, then goes on to the next line. The malformed-line test checks that parse errors
 * never echo pieces of secrets.
 */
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
  // Input is written from its own thread so a large input cannot block on a full pipe before the
  // loop reads it; closing the write end gives the loop end of input.
  std::thread feeder([&] {
    [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
  });
  std::string output;
  // Output is drained at the same time for the same reason, until read returns 0.
  std::thread drainer([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  });
  asio::io_context io;
  asio::thread_pool pool(1);
  // An exception that escapes the loop is rethrown so it fails the test instead of being lost in
  // the completion handler.
  asio::co_spawn(io, run_request_loop(in[0], out[1], std::move(handler), limits, pool), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  // out[1] is closed only after the loop and its pool are done, so the drainer sees end of file
  // only once all output has been written; without the close, drainer.join would never return.
  pool.join();
  ::close(out[1]);
  feeder.join();
  drainer.join();
  ::close(in[0]);
  ::close(out[0]);
  return output;
}

// Answers with the method's name as the result, so the output shows which request each answer
// served.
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

// The exact timeout answer that the loop writes in place of an abandoned handler's response.
std::string time_limit_line(std::string_view id) {
  return R"({"version":4,"id":")" + std::string(id) +
         R"(","error":{"code":"timeout","message":"The LMS took too long to respond. Try again shortly."}})" "\n";
}

TEST(RequestLoop, AbandonsAHandlerPastItsLimitAndGoesOn) {
  bool slow_handler_cancelled = false;
  // Only refresh_dashboard waits, for 30 s. The catch records that the loop's cancellation reached
  // the timer and rethrows, so the coroutine still ends with the error.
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
  // The 100 ms limits make refresh_dashboard time out long before its 30 s timer could finish.
  TimeLimits limits{std::chrono::milliseconds(100), std::chrono::milliseconds(100), std::chrono::milliseconds(5000)};
  std::string output = run_loop(request_line("slow", "refresh_dashboard") + request_line("next", "hello"), handler, limits);
  // The slow request gets the timeout answer, and the next request is still served afterwards, in
  // input order.
  EXPECT_EQ(time_limit_line("slow") + result_line("next", "hello"), output);
  EXPECT_TRUE(slow_handler_cancelled);
}

// Course requests wait on a timer and turn its cancellation into an ordinary
// error response, as the LMS calls do with their cancelled exchanges; the
// other methods answer at once.
asio::awaitable<Response> answer_cancellation_as_error(Request request) {
  if (request.method == Method::LoadCourse) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(30));
    // as_tuple turns the cancellation into an error code instead of an exception, so the handler
    // can return an ordinary response.
    auto [waited] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // A non-zero code means the timer was cancelled, which here happens only when the loop
    // abandons the request.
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
  // Only the timeout answer appears for c: the network_failed response that the handler built
  // after the cancellation must be discarded.
  EXPECT_EQ(time_limit_line("c") + result_line("h", "hello"), output);
}

TEST(RequestLoop, AHandlerThatFinishesBeforeItsLimitIsNoticedKeepsItsResponse) {
  // The handler holds the thread past its limit without waiting: the limit's
  // timer cannot fire before the handler has finished. The next request waits
  // on a timer of its own, which a late callback of the first limit must not cancel.
  RequestHandler handler = [](Request request) -> asio::awaitable<Response> {
    if (request.method == Method::LoadCourse) {
      // The post resumes the coroutine from the executor's queue. The sleep then blocks the only
      // thread for 150 ms, past the 50 ms limit, without yielding.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    } else {
      // This 100 ms wait starts after the first request has finished, and a late expiry of that
      // request's limit must not cancel it.
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return echo_method(request);
  };
  TimeLimits limits{std::chrono::milliseconds(5000), std::chrono::milliseconds(50), std::chrono::milliseconds(5000)};
  std::string output = run_loop(request_line("c", "load_course") + request_line("r", "refresh_dashboard"), handler, limits);
  // Both requests keep their results, because finishing decides the outcome, not whether the clock
  // passed the limit before the loop looked.
  EXPECT_EQ(result_line("c", "load_course") + result_line("r", "refresh_dashboard"), output);
}

TEST(RequestLoop, PicksTheLimitByMethod) {
  TimeLimits limits;
  // The default limits: 45 s for the dashboard, 30 s for a course and 25 s for every other method.
  EXPECT_EQ(std::chrono::seconds(45), limits.for_method(Method::RefreshDashboard));
  EXPECT_EQ(std::chrono::seconds(30), limits.for_method(Method::LoadCourse));
  for (Method m : {Method::Hello, Method::AuthenticateWithPassword, Method::AuthenticateWithToken,
                   Method::DiscoverCapabilities, Method::ResolveDestination}) {
    EXPECT_EQ(std::chrono::seconds(25), limits.for_method(m));
  }
}

TEST(RequestLoop, AnswersUnreadableAndOversizeLinesWithEmptyIds) {
  RequestHandler handler = [](Request request) -> asio::awaitable<Response> { co_return echo_method(request); };
  // Five spaces more than MAX_MESSAGE_BYTES, so the line is refused for its size before any
  // parsing.
  std::string oversize(MAX_MESSAGE_BYTES + 5, ' ');
  // The empty line and the last line, which lacks params, names an unknown method and has no line
  // feed, both fail as unreadable JSON with an empty id.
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

// Whether `text` holds any `run` bytes of `secret` in a row.
bool holds_part_of(std::string_view text, std::string_view secret, std::size_t run) {
  // Slides a window of `run` bytes across the secret; for a 32-byte token and run 6 that is 27
  // substrings, and finding any one of them counts. A secret shorter than run has no window, so
  // the result is false.
  for (std::size_t at = 0; at + run <= secret.size(); ++at) {
    if (text.find(secret.substr(at, run)) != std::string_view::npos) return true;
  }
  return false;
}

// A line that cannot be read has secrets nothing knows to mask: the answer
// names the kind of fault and its place, and quotes none of the line.
TEST(RequestLoop, AnswersAMalformedLineWithoutQuotingIt) {
  const std::string token = "9f2c4e1a7b3d5c6e8f0a1b2c3d4e5f60";
  const std::string password = "Tr0ub4dor&3xQ!";
  const std::string pin = "98765432101234567e999";
  const std::string with_token = R"({"version":4,"id":"1","method":"authenticate_with_token","params":{"token":)";
  const std::string with_password =
      R"({"version":4,"id":"2","method":"authenticate_with_password","params":{"username":"sam","password":)";
  // The token is split at 16 bytes so a fault can sit in its middle, with both halves left as text
  // that a message might quote.
  const std::string cut = token.substr(0, 16);
  const std::string rest = token.substr(16);
  struct Case {
    std::string line;
    std::string secret;
  };
  const Case cases[] = {
      {with_token + "\"" + token, token},                                   // the value cut short
      {with_token + "\"" + token + "\\", token},                            // ... inside an escape
      {with_token + "\"" + cut + "\\q" + rest + "\"}}", token},              // a bad escape
      {with_token + "\"" + cut + "\\u12x4" + rest + "\"}}", token},          // a bad unicode escape
      {with_token + "\"" + cut + "\x01" + rest + "\"}}", token},              // a control byte
      {with_token + "\"" + cut + "\t" + rest + "\"}}", token},                // a raw tab
      {with_token + "\"" + cut + "\xff" + rest + "\"}}", token},              // invalid UTF-8
      {with_token + "\"" + cut + "\xc3(" + rest + "\"}}", token},             // a cut UTF-8 sequence
      {with_token + "\"" + token + "\" x}}", token},                          // garbage after the value
      {with_token + "\"" + token + "\"x}}", token},
      {with_token + "\"" + token + "\"}} " + token, token},                   // garbage after the line's value
      {with_token + "\"" + token + "\"}}" + std::string(1, '\0') + token, token},  // ... after a NUL byte
      {with_token + token + "}}", token},                                     // not quoted
      {with_password + "\"" + password + "\" \"" + password + "\"}}", password},  // a second value
      {with_password + "\"" + password + "\"}} {\"password\":\"" + password + "\"}", password},
      {with_password + "\"" + password, password},
      {with_password + "\"" + password + "\xe2\x82\"}}", password},
      {with_password + password + "}}", password},
      {with_password + "\"x\",\"pin\":" + pin + "}}", pin},                  // a number too large
  };
  RequestHandler handler = [](Request request) -> asio::awaitable<Response> { co_return echo_method(request); };
  std::string input;
  for (const Case& c : cases) input += c.line + "\n";
  const auto lines = test::split_lines(run_loop(input, handler, {}));
  // Each malformed line gets exactly one answer, in order, so answer i belongs to case i.
  ASSERT_EQ(std::size(cases), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(0u, lines[i].find(R"({"version":4,"id":"","error":{"code":"invalid_input","message":"invalid JSON request: )"))
        << lines[i];
    // No six-byte run of the case's secret may appear in the answer, which also catches a partial
    // quote of the text around the fault.
    EXPECT_FALSE(holds_part_of(lines[i], cases[i].secret, 6)) << lines[i];
  }
}

}  // namespace
}  // namespace orvo
