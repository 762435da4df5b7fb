#pragma once
// Building the HTTP client with given proxy settings instead of the process
// environment's (tests and tools; production uses make_http_client).

#include "platform/http/http_client.hpp"
#include "platform/http/proxy_settings.hpp"

namespace orvo::http {

Expected<std::shared_ptr<HttpClient>, HttpError> make_http_client_with(boost::asio::any_io_executor executor,
                                                                       HttpClientSettings settings,
                                                                       ProxySettings proxies);

}  // namespace orvo::http
