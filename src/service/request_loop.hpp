#pragma once
// The request loop: one line in, one response line out, one request at a time.

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "protocol/protocol.hpp"

namespace orvo {

struct TimeLimits {
  std::chrono::milliseconds refresh_dashboard{45'000};
  std::chrono::milliseconds load_course{30'000};
  std::chrono::milliseconds other{25'000};

  std::chrono::milliseconds for_method(Method method) const;
  // Every limit divided by `divisor` (test builds shorten them this way).
  TimeLimits divided_by(unsigned divisor) const;
};

inline constexpr std::string_view TIME_LIMIT_MESSAGE = "The LMS took too long to respond. Try again shortly.";

using RequestHandler = std::function<boost::asio::awaitable<Response>(Request)>;

// Serves requests read from `input_fd` until its end, answering on `output_fd`.
// Blocking reads run on `blocking_pool`.
boost::asio::awaitable<void> run_request_loop(int input_fd, int output_fd, RequestHandler handler,
                                              TimeLimits limits, boost::asio::thread_pool& blocking_pool);

// The response line (with its line feed) for a raw input line, without the
// handler's time limit; used by the fuzz target.
boost::asio::awaitable<std::string> answer_line(std::string line, const RequestHandler& handler);

}  // namespace orvo
