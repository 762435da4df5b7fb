#pragma once
// Helpers for tests of the HTTP client: run a coroutine on an io_context until
// it completes, post and read a whole reply, and set environment variables
// for the length of a test.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/expected.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/proxy_settings.hpp"
#include "support/name_values.hpp"

namespace orvo::test {

// Runs `operation` on `io` until it completes (not until `io` runs out of
// work: an idle pooled connection keeps a timer pending) and gives its value.
template <class T>
T run_until_done(boost::asio::io_context& io, boost::asio::awaitable<T> operation) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, T value) {
    done = true;
    failure = error;
    if (!error) result.emplace(std::move(value));
  });
  io.restart();
  while (!done) io.run_one();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

struct Fetched {
  unsigned status = 0;
  std::string reason;
  std::string body;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> location;
  std::vector<std::size_t> chunk_sizes;
  bool stopped_early = false;  // the body was left unread past `limit`
};

// Posts `body` to `url` and reads the reply's body; with a limit, stops at the
// first chunk that would cross it and drops the response.
boost::asio::awaitable<Expected<Fetched, http::HttpError>> fetch(
    http::HttpClient& client, std::string url, std::string body = "a=1",
    std::size_t limit = std::numeric_limits<std::size_t>::max());

// Settings for transport tests: the production user agent and pool time-out,
// 2 s to connect and 5 s per request, no redirect policy.
http::HttpClientSettings test_client_settings();

// Proxy settings from the given variables alone (nothing from the process).
http::ProxySettings proxies_from(const NameValues& variables);

// The real client on `io`, with the given proxies; fails the test when it cannot be built.
std::shared_ptr<http::HttpClient> make_test_client(boost::asio::io_context& io,
                                                   http::HttpClientSettings settings = test_client_settings(),
                                                   http::ProxySettings proxies = {});

// Sets (or, with nullopt, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace orvo::test
