// Placeholder until the HTTP transport lands.
#include "platform/http/http_client.hpp"

namespace orvo::http {
Expected<std::shared_ptr<HttpClient>, HttpError> make_http_client(boost::asio::any_io_executor,
                                                                  HttpClientSettings) {
  return unexpected(HttpError{"HTTP transport is not available yet", false});
}
}  // namespace orvo::http
