#pragma once
// One TLS connection to an origin, made directly or through a proxy's CONNECT
// tunnel (an https:// proxy adds TLS to the proxy beneath it), and the short
// error texts of making it. Every operation ends at its deadline with
// beast::error::timeout; per-operation cancellation ends it with
// operation_aborted. A connection that saw either is never used again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include "platform/expected.hpp"
#include "platform/http/http_error.hpp"
#include "platform/http/proxy_settings.hpp"

namespace orvo::http {

using Deadline = std::chrono::steady_clock::time_point;
using ResponseParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

class Connection {
 public:
  virtual ~Connection() = default;
  virtual boost::asio::awaitable<boost::system::error_code> write(std::string_view bytes, Deadline deadline) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> read_header(boost::beast::flat_buffer& buffer,
                                                                        ResponseParser& parser, Deadline deadline) = 0;
  // Reads and parses more of the body into the parser's buffer body.
  virtual boost::asio::awaitable<boost::system::error_code> read_some(boost::beast::flat_buffer& buffer,
                                                                      ResponseParser& parser, Deadline deadline) = 0;
  // For an idle connection: false when the peer has closed it or has sent
  // something unasked (it must not carry another exchange).
  virtual bool idle_and_open() = 0;
  // No deadline while idle in the pool.
  virtual void clear_deadline() = 0;
};

// Where a connection goes: the origin's host (serialised URL host) and port,
// and the proxy to tunnel through, if any.
struct Route {
  std::string host;
  std::uint16_t port = 0;
  const ProxyServer* proxy = nullptr;
};

// A TLS client context: TLS 1.2 and 1.3, peers verified against OpenSSL's
// default verify paths (which honour SSL_CERT_FILE and SSL_CERT_DIR).
Expected<std::shared_ptr<boost::asio::ssl::context>, HttpError> make_tls_context();

// Resolves, connects, tunnels and completes the TLS handshake, all by
// `deadline`. The user agent goes on the CONNECT request.
boost::asio::awaitable<Expected<std::unique_ptr<Connection>, HttpError>> open_connection(
    boost::asio::ssl::context& tls, const Route& route, Deadline deadline, std::string_view user_agent);

// "host:port" for a request line or Host header (an IPv6 host keeps its brackets).
std::string authority(std::string_view host, std::uint16_t port);

// Texts shared by the connection and the exchange.
HttpError cancelled_error();
HttpError request_timeout_error();

}  // namespace orvo::http
