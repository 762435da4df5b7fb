#pragma once
// An in-process stand-in for the HTTP client: scripted replies, recorded
// requests, no sockets. Plus the helpers the client tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/moodle_client.hpp"
#include "support/fake_http_response.hpp"
#include "support/name_values.hpp"

namespace orvo {
// Readable failures: gtest prints errors by their message.
inline void PrintTo(const CoreError& error, std::ostream* out) { *out << error.to_string(); }
}  // namespace orvo

namespace orvo::test {

namespace asio = boost::asio;

struct FakeRequest {
  std::string url;
  std::string body;
  std::chrono::steady_clock::time_point at;
};

class FakeHttpClient : public http::HttpClient {
 public:
  // Answers each request with the next scripted reply, or with `responder`.
  std::deque<FakeReply> replies;
  std::function<FakeReply(const FakeRequest&)> responder;
  std::vector<FakeRequest> requests;

  asio::awaitable<Expected<std::unique_ptr<http::HttpResponse>, http::HttpError>> post_form(
      const url::Url& target, std::string body) override {
    requests.push_back({target.href(), std::move(body), std::chrono::steady_clock::now()});
    // Let other operations of the task run, as a real exchange would.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    FakeReply reply;
    if (responder) {
      reply = responder(requests.back());
    } else if (!replies.empty()) {
      reply = std::move(replies.front());
      replies.pop_front();
    } else {
      reply = FakeReply::failure("no scripted reply");
    }
    if (reply.no_response) co_return unexpected(*reply.no_response);
    co_return std::unique_ptr<http::HttpResponse>(std::make_unique<FakeResponse>(std::move(reply)));
  }
};

// Runs `operation` to its end on a fresh event loop.
template <class T>
T run(asio::awaitable<T> operation) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(io, std::move(operation), [&](std::exception_ptr failure, T value) {
    if (failure) std::rethrow_exception(failure);
    result.emplace(std::move(value));
  });
  io.run();
  if (!result) invariant_failure("operation did not finish");
  return std::move(*result);
}

inline std::unique_ptr<MoodleClient> client_with(std::shared_ptr<FakeHttpClient> http,
                                                 MonotonicNow now = MonotonicClock::now) {
  auto base = url::Url::parse(FIXED_LMS_ORIGIN);
  if (!base) invariant_failure("fixed LMS origin parses");
  auto client = MoodleClient::create_with(*base, std::move(http), std::move(now));
  if (!client) invariant_failure("client for the fixed origin");
  return std::move(client).value();
}

}  // namespace orvo::test
