// Placeholder until the HTTP transport lands: every exchange fails.
#include "platform/http/http_client.hpp"

namespace orvo::http {
namespace {
// Every post_form completes at once with the same error; nothing is sent and no connection is
// made.
class UnavailableHttpClient : public HttpClient {
 public:
  boost::asio::awaitable<Expected<std::unique_ptr<HttpResponse>, HttpError>> post_form(const url::Url&,
                                                                                       std::string) override {
    co_return unexpected(HttpError{"HTTP transport is not available yet", false});
  }
};
}  // namespace

// Always succeeds and ignores the executor and settings, so callers see the failure only when they
// post.
Expected<std::shared_ptr<HttpClient>, HttpError> make_http_client(boost::asio::any_io_executor,
                                                                  HttpClientSettings) {
  return std::shared_ptr<HttpClient>(std::make_shared<UnavailableHttpClient>());
}
}  // namespace orvo::http
