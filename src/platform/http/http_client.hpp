#pragma once
// An HTTP/1.1-over-TLS client for form POSTs, with a connection pool, a
// caller-supplied redirect policy, time-outs and proxies from the environment.
// It knows nothing of what it posts: the caller decides what a reply means.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/expected.hpp"
#include "platform/http/http_error.hpp"
#include "platform/url/url.hpp"

namespace orvo::http {

enum class RedirectAction { Follow, Stop, Fail };

struct RedirectDecision {
  RedirectAction action = RedirectAction::Stop;
  std::string failure_text;  // with Fail: the exchange's error text
};

// Asked for every redirect response (a 3xx with a Location) of an exchange:
// `requested` lists the URLs requested so far, the one that answered last.
using RedirectPolicy =
    std::function<RedirectDecision(const std::vector<url::Url>& requested, const url::Url& target)>;

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{20'000};
  std::chrono::milliseconds pool_idle_timeout{90'000};
  std::string user_agent;
  RedirectPolicy redirect_policy;  // empty: every redirect response is returned as it is
};

// A response whose body is still to be read. Destroying it before the body has
// been read to its end closes the connection instead of pooling it.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual unsigned status() const = 0;
  virtual std::string_view reason() const = 0;
  // The first value of the named header (case-insensitive name).
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // The announced Content-Length, when there is one.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // The next chunk of body bytes; none at the end of the body.
  virtual boost::asio::awaitable<Expected<std::optional<std::string>, HttpError>> next_chunk() = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs `body` as application/x-www-form-urlencoded to an absolute https URL.
  virtual boost::asio::awaitable<Expected<std::unique_ptr<HttpResponse>, HttpError>> post_form(
      const url::Url& target, std::string body) = 0;
};

// The real client, on `executor`. Reads the proxy variables from the
// environment; an unusable proxy setting fails the build. Every call comes
// from the executor's thread. While idle pooled connections exist, a timer
// that closes them when they expire stays pending on the executor (so an
// io_context's run() returns only once they have expired or the client is gone).
Expected<std::shared_ptr<HttpClient>, HttpError> make_http_client(boost::asio::any_io_executor executor,
                                                                  HttpClientSettings settings);

}  // namespace orvo::http
