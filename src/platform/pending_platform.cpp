// Platform pieces whose implementation has not landed yet. Each moves to its
// own file as it is built.
#include "platform/http/http_client.hpp"
#include "platform/url/url.hpp"

namespace orvo {

namespace url {
Expected<Url, std::string> Url::parse(std::string_view, const Url*) {
  return unexpected(std::string("URL parsing is not available yet"));
}
std::string_view Url::scheme() const { return {}; }
Origin Url::origin() const { return {}; }
std::string Origin::serialize() const { return "null"; }
}  // namespace url

namespace http {
Expected<std::shared_ptr<HttpClient>, HttpError> make_http_client(boost::asio::any_io_executor,
                                                                  HttpClientSettings) {
  return unexpected(HttpError{"HTTP transport is not available yet", false});
}
}  // namespace http

}  // namespace orvo
