/*
 * Test helpers for the HTTP client. fetch posts a form through a client and drains the reply into
 * a Fetched record. test_client_settings and proxies_from build the inputs that make_test_client
 * passes to the real client factory. ScopedEnv sets or unsets an environment variable and puts
 * back the earlier state when it is destroyed. A bad test URL or a client that cannot be built
 * goes to invariant_failure, while bad proxy settings only add a gtest failure.
 */
#include "support/http_fetch.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/http/http_client_factory.hpp"
#include "platform/invariant.hpp"
#include "platform/url/url.hpp"

namespace orvo::test {

boost::asio::awaitable<Expected<Fetched, http::HttpError>> fetch(http::HttpClient& client, std::string url,
                                                                 std::string body, std::size_t limit) {
  auto target = url::Url::parse(url);
  // A test URL that does not parse goes to invariant_failure rather than being returned as an
  // HttpError.
  if (!target) invariant_failure("test URL parses");
  auto response = co_await client.post_form(*target, std::move(body));
  // Errors from the exchange itself are returned unchanged, before any field is filled.
  if (!response) co_return unexpected(std::move(response).error());
  http::HttpResponse& reply = **response;
  Fetched fetched;
  fetched.status = reply.status();
  fetched.reason = std::string(reply.reason());
  fetched.content_length = reply.content_length();
  fetched.location = reply.header("Location");
  for (;;) {
    auto chunk = co_await reply.next_chunk();
    if (!chunk) co_return unexpected(std::move(chunk).error());
    // An empty optional from next_chunk marks the end of the body.
    if (!*chunk) break;
    // The size is recorded before the limit check, so a refused chunk still appears. With a limit
    // of 10 and chunks of 6 and 6, chunk_sizes is {6, 6}, the body holds 6 bytes and stopped_early
    // is true.
    fetched.chunk_sizes.push_back((*chunk)->size());
    if (fetched.body.size() + (*chunk)->size() > limit) {
      fetched.stopped_early = true;
      break;
    }
    fetched.body += **chunk;
  }
  co_return fetched;
}

http::HttpClientSettings test_client_settings() {
  http::HttpClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(2);
  settings.total_timeout = std::chrono::seconds(5);
  settings.pool_idle_timeout = std::chrono::seconds(90);
  settings.user_agent = "orvo-core/0.1.0";
  return settings;
}

http::ProxySettings proxies_from(const NameValues& variables) {
  // Lookups read only `variables`, through first_value; a name that is not listed gives nullopt.
  auto proxies = http::proxy_settings_from([&](const char* name) { return first_value(variables, name); });
  if (!proxies) {
    ADD_FAILURE() << "proxy settings: " << proxies.error().text;
    // After recording the failure, default proxy settings are returned so the test can go on.
    return {};
  }
  return std::move(proxies).value();
}

std::shared_ptr<http::HttpClient> make_test_client(boost::asio::io_context& io, http::HttpClientSettings settings,
                                                   http::ProxySettings proxies) {
  auto client = http::make_http_client_with(io.get_executor(), std::move(settings), std::move(proxies));
  if (!client) invariant_failure("test HTTP client builds: " + client.error().text);
  return std::move(client).value();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // previous_ stays empty when the variable was unset, so the destructor unsets it rather than
  // setting it to an empty value.
  if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace orvo::test
