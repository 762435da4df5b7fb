// orvo-core: serves one JSON request per line on standard input with one JSON
// response line on standard output.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "client/moodle_client.hpp"
#include "platform/invariant.hpp"
#include "protocol/redact.hpp"
#include "service/handler.hpp"
#include "service/process_setup.hpp"
#include "service/request_loop.hpp"

namespace {

constexpr int CONFIGURATION_ERROR_STATUS = 2;

// The per-method time limits. A test build may divide them so that time-outs
// can be exercised in seconds; the shipped binary has no way to change them.
orvo::TimeLimits time_limits() {
  orvo::TimeLimits limits;
#ifdef ORVO_TEST_TIME_LIMIT_DIVISOR
  limits = limits.divided_by(ORVO_TEST_TIME_LIMIT_DIVISOR);
#endif
  return limits;
}

[[noreturn]] void configuration_error(const orvo::CoreError& error) {
  std::string line = "orvo-core configuration error: " + orvo::redact(error.to_string()) + "\n";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(CONFIGURATION_ERROR_STATUS);
}

boost::asio::awaitable<void> main_operation(boost::asio::thread_pool& blocking_pool) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto created = orvo::MoodleClient::production(executor);
  if (!created) configuration_error(created.error());
  // The one client lives until the loop ends and is lent to every request.
  std::unique_ptr<orvo::MoodleClient> client = std::move(created).value();
  orvo::RequestHandler handler = [&lms = *client](orvo::Request request) {
    return orvo::handle(lms, std::move(request));
  };
  co_await orvo::run_request_loop(STDIN_FILENO, STDOUT_FILENO, std::move(handler), time_limits(),
                                  blocking_pool);
}

}  // namespace

int main() {
  orvo::prepare_process();
  orvo::install_failure_report();

  // One thread runs the event loop, and with it every request, the LMS client,
  // its connections and timers: nothing the requests touch is shared between
  // threads, so nothing takes a lock. Beside it, one helper thread blocks in
  // reads of standard input and Asio's resolver blocks in name lookups on a
  // thread of its own; both hand their results back to the event loop.
  std::optional<boost::asio::io_context> io;
  std::optional<boost::asio::thread_pool> blocking_pool;
  try {
    io.emplace(1);
    blocking_pool.emplace(1);
  } catch (const std::exception& e) {
    orvo::invariant_failure(std::string("cannot build the asynchronous runtime: ") + e.what());
  }

  boost::asio::co_spawn(*io, main_operation(*blocking_pool), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  io->run();
  blocking_pool->join();
  return EXIT_SUCCESS;
}
