#include "service/request_loop.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/async/wake_signal.hpp"
#include "platform/line_reader.hpp"
#include "protocol/redact.hpp"

namespace orvo {
namespace {

namespace asio = boost::asio;

Response loop_error(std::string id, std::string_view code, std::string message) {
  Response response;
  response.id = std::move(id);
  response.error = ErrorEnvelope{code, std::move(message)};
  return response;
}

Response oversize_error() {
  return loop_error({}, "invalid_input", "request exceeds " + std::to_string(MAX_MESSAGE_BYTES) + " byte limit");
}

Response unreadable_error(const std::string& description) {
  return loop_error({}, "invalid_input", redact("invalid JSON request: " + description));
}

// Writes the whole buffer, ignoring every error (a closed pipe included).
void write_ignoring_errors(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void write_response_line(int fd, const Response& response, std::string& scratch) {
  scratch.clear();
  if (!write_response(response, scratch)) return;
  scratch.push_back('\n');
  write_ignoring_errors(fd, scratch);
}

struct LineResult {
  LineReader::Status status;
  std::string line;
};

asio::awaitable<LineResult> read_line_blocking(LineReader& reader, asio::thread_pool& pool) {
  co_return co_await asio::co_spawn(
      pool.get_executor(),
      [&reader]() -> asio::awaitable<LineResult> {
        LineResult result;
        result.status = reader.read_line(result.line, MAX_MESSAGE_BYTES);
        co_return result;
      },
      asio::use_awaitable);
}

// What the handler's run shares with the watch over its limit, which may
// outlive the request.
struct LimitState {
  explicit LimitState(const asio::any_io_executor& executor) : done(executor) {}
  void finish() {
    finished = true;
    done.notify();
  }
  bool finished = false;   // the handler has returned (or thrown)
  bool abandoned = false;  // the limit passed first and the handler was cancelled
  async::WakeSignal done;  // notified when the handler finishes
};

// Abandons the handler through `abandon` once `deadline` passes unless it has
// finished by then. The abandonment waits one turn of the event loop, and is
// dropped when the handler finishes in that turn.
asio::awaitable<void> watch_limit(std::shared_ptr<LimitState> state, async::WakeSignal::time_point deadline,
                                  asio::cancellation_signal& abandon) {
  async::Wake wake = co_await state->done.wait_until(deadline);
  if (wake != async::Wake::Deadline) co_return;
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
  if (state->finished) co_return;
  state->abandoned = true;
  abandon.emit(asio::cancellation_type::terminal);
}

// Runs the handler under a time limit. When the limit passes first, the
// serving coroutine's cancellation signal abandons the handler at the point
// where it waits (cancelling every LMS exchange it started) and the time-out
// response goes out instead: whatever the handler makes of the cancellation
// is dropped. The handler is advanced first: completions already due when
// the limit passes run before the abandonment, so a handler that finishes at
// that wake-up keeps its response.
asio::awaitable<Response> run_with_limit(const RequestHandler& handler, Request request,
                                         std::chrono::milliseconds limit, asio::cancellation_signal& abandon) {
  co_await asio::this_coro::reset_cancellation_state();
  std::string id = request.id;
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<LimitState>(executor);
  asio::co_spawn(executor, watch_limit(state, std::chrono::steady_clock::now() + limit, abandon), asio::detached);
  std::optional<Response> response;
  std::exception_ptr failure;
  try {
    response = co_await handler(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  state->finish();
  // Only the abandonment unwinds a handler; anything else is a broken invariant.
  if (failure && !state->abandoned) std::rethrow_exception(failure);
  co_await asio::this_coro::reset_cancellation_state();
  if (response && !state->abandoned) co_return std::move(*response);
  co_return loop_error(std::move(id), "timeout", std::string(TIME_LIMIT_MESSAGE));
}

asio::awaitable<void> serve(int input_fd, int output_fd, const RequestHandler& handler, TimeLimits limits,
                            asio::thread_pool& blocking_pool, asio::cancellation_signal& abandon) {
  LineReader reader(input_fd);
  std::string scratch;
  for (;;) {
    LineResult next;
    // Lines already in the buffer are taken at once; only an empty buffer
    // needs a blocking read on the helper thread.
    if (!reader.take_buffered_line(next.line, MAX_MESSAGE_BYTES, next.status)) {
      next = co_await read_line_blocking(reader, blocking_pool);
    }
    if (next.status == LineReader::Status::End) break;

    Response response;
    if (next.status == LineReader::Status::TooLong) {
      response = oversize_error();
    } else if (auto request = read_request(next.line)) {
      std::chrono::milliseconds limit = limits.for_method(request->method);
      response = co_await run_with_limit(handler, std::move(request).value(), limit, abandon);
    } else {
      response = unreadable_error(request.error());
    }
    next.line = std::string();
    write_response_line(output_fd, response, scratch);
  }
}

}  // namespace

std::chrono::milliseconds TimeLimits::for_method(Method method) const {
  switch (method) {
    case Method::RefreshDashboard: return refresh_dashboard;
    case Method::LoadCourse: return load_course;
    default: return other;
  }
}

TimeLimits TimeLimits::divided_by(unsigned divisor) const {
  return TimeLimits{refresh_dashboard / divisor, load_course / divisor, other / divisor};
}

asio::awaitable<std::string> answer_line(std::string line, const RequestHandler& handler) {
  std::string out;
  Response response;
  if (line.size() > MAX_MESSAGE_BYTES) {
    response = oversize_error();
  } else if (auto request = read_request(line)) {
    response = co_await handler(std::move(request).value());
  } else {
    response = unreadable_error(request.error());
  }
  if (write_response(response, out)) out.push_back('\n');
  co_return out;
}

asio::awaitable<void> run_request_loop(int input_fd, int output_fd, RequestHandler handler, TimeLimits limits,
                                       asio::thread_pool& blocking_pool) {
  // The serving coroutine runs with a cancellation slot of our own, through
  // which a request past its limit is abandoned.
  asio::cancellation_signal abandon;
  co_await asio::co_spawn(co_await asio::this_coro::executor,
                          serve(input_fd, output_fd, handler, limits, blocking_pool, abandon),
                          asio::bind_cancellation_slot(abandon.slot(), asio::use_awaitable));
}

}  // namespace orvo
