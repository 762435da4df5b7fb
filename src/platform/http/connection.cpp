/*
 * Opens TLS connections to an origin, either directly or through a proxy reached over plain TCP or
 * TLS, and wraps the stream in a Connection whose reads and writes each arm the TCP layer's timer
 * with the caller's deadline. open_connection resolves the first hop's host and connects TCP. It
 * then either runs the origin handshake at once, or sends a CONNECT through the proxy first (after
 * a TLS handshake with the proxy when it uses TLS) and layers the origin's TLS on the tunnel. Each
 * step maps its failures to an HttpError whose message names the proxy when the proxy hop failed;
 * only the timeout errors set its second field to true.
 */
#include "platform/http/connection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/async/wake_signal.hpp"

namespace orvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Makes each awaited operation return its error code in a tuple rather than throw, so every step
// can map failures to its own HttpError.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
// Caps the bytes the parser accepts for the proxy's CONNECT reply header at 16 KiB.
constexpr std::uint32_t MAX_PROXY_HEADER_BYTES = 16 * 1024;

HttpError connect_timeout_error() { return HttpError{"connection timed out", true}; }

bool is_timeout(const error_code& ec) { return ec == beast::error::timeout; }
bool is_cancelled(const error_code& ec) { return ec == asio::error::operation_aborted; }

// The address in a serialised URL host (an IPv6 address in brackets), if it is one.
std::optional<asio::ip::address> host_address(std::string_view host) {
  // The brackets are stripped first, so "[::1]" parses as an IPv6 address, while a host name fails
  // make_address and yields nullopt.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return address;
}

// Sets SNI and the name (or address) the peer's certificate must carry.
bool prepare_tls(SSL* ssl, std::string_view host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (auto address = host_address(host)) return X509_VERIFY_PARAM_set1_ip_asc(param, address->to_string().c_str()) == 1;
  std::string name(host);
  return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
}

// Timeout and cancellation are checked first, so they are reported as such whatever the verify
// result. Otherwise the session's verify result separates a name mismatch or an untrusted chain
// from other handshake failures.
HttpError tls_error(const error_code& ec, SSL* ssl, bool to_proxy) {
  if (is_timeout(ec)) return connect_timeout_error();
  if (is_cancelled(ec)) return cancelled_error();
  std::string peer = to_proxy ? "proxy " : "";
  long verify = SSL_get_verify_result(ssl);
  if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return HttpError{peer + "TLS certificate does not match the host name", false};
  }
  if (verify != X509_V_OK) {
    return HttpError{peer + "TLS certificate not trusted: " + X509_verify_cert_error_string(verify), false};
  }
  return HttpError{peer + "TLS handshake failed: " + ec.message(), false};
}

// Owns the whole layered stream. Each I/O method sets the TCP layer's expiry to the given deadline
// before it starts, so running out of time surfaces as beast::error::timeout, which the error
// mappers above recognise.
template <class Stream>
class TlsConnection final : public Connection {
 public:
  template <class Next>
  TlsConnection(Next&& next, asio::ssl::context& tls) : stream_(std::forward<Next>(next), tls) {}

  Stream& stream() { return stream_; }

  asio::awaitable<error_code> write(std::string_view bytes, Deadline deadline) override {
    beast::get_lowest_layer(stream_).expires_at(deadline);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(bytes), as_result);
    co_return ec;
  }

  asio::awaitable<error_code> read_header(beast::flat_buffer& buffer, ResponseParser& parser,
                                          Deadline deadline) override {
    beast::get_lowest_layer(stream_).expires_at(deadline);
    auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer, parser, as_result);
    co_return ec;
  }

  asio::awaitable<error_code> read_some(beast::flat_buffer& buffer, ResponseParser& parser,
                                        Deadline deadline) override {
    beast::get_lowest_layer(stream_).expires_at(deadline);
    auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer, parser, as_result);
    co_return ec;
  }

  // Peeks one byte on the raw socket without blocking, and MSG_PEEK leaves that byte in place.
  // Only EAGAIN or EWOULDBLOCK, meaning nothing is waiting, counts as idle. A 0 (the peer closed),
  // any waiting byte, or another error all count as not idle.
  bool idle_and_open() override {
    auto& socket = beast::get_lowest_layer(stream_).socket();
    if (!socket.is_open()) return false;
    char byte;
    ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Removes the expiry, so the timer set for the last operation no longer applies.
  void clear_deadline() override { beast::get_lowest_layer(stream_).expires_never(); }

 private:
  Stream stream_;
};

// Name resolution whose wait can be abandoned at once: the look-up runs on
// Asio's resolver thread and its result is dropped when nobody waits any more.
asio::awaitable<Expected<tcp::resolver::results_type, HttpError>> resolve(std::string_view host, std::uint16_t port,
                                                                          Deadline deadline, bool proxy) {
  // An IP literal skips the resolver: the result is built from its one endpoint without waiting.
  auto executor = co_await asio::this_coro::executor;
  if (auto address = host_address(host)) {
    co_return tcp::resolver::results_type::create(tcp::endpoint(*address, port), std::string(host),
                                                  std::to_string(port));
  }
  // Shared between this coroutine and the completion handler. The handler's copy of the pointer
  // keeps it alive after the coroutine has stopped waiting, so a late result lands in an object
  // nobody reads.
  struct Lookup {
    explicit Lookup(const asio::any_io_executor& executor) : resolver(executor), done(executor) {}
    tcp::resolver resolver;
    async::WakeSignal done;
    error_code ec;
    tcp::resolver::results_type results;
  };
  auto lookup = std::make_shared<Lookup>(executor);
  lookup->resolver.async_resolve(std::string(host), std::to_string(port),
                                 [lookup](const error_code& ec, tcp::resolver::results_type results) {
                                   lookup->ec = ec;
                                   lookup->results = std::move(results);
                                   lookup->done.notify();
                                 });
  // Ends on the handler's notify, on the deadline, or otherwise. Anything but a notify cancels the
  // resolver; the deadline gives a timeout error and any other wake is reported as cancellation.
  async::Wake wake = co_await lookup->done.wait_until(deadline);
  if (wake != async::Wake::Notified) {
    lookup->resolver.cancel();
    if (wake == async::Wake::Deadline) co_return unexpected(connect_timeout_error());
    co_return unexpected(cancelled_error());
  }
  // An empty result counts as failure even without an error code, so async_connect is not handed
  // an empty endpoint list.
  if (lookup->ec || lookup->results.empty()) {
    co_return unexpected(HttpError{proxy ? "proxy host name could not be resolved" : "host name could not be resolved",
                                   false});
  }
  co_return std::move(lookup->results);
}

HttpError connect_error(const error_code& ec, bool proxy) {
  if (is_timeout(ec)) return connect_timeout_error();
  if (is_cancelled(ec)) return cancelled_error();
  if (ec == asio::error::connection_refused) {
    return HttpError{proxy ? "connection to the proxy refused" : "connection refused", false};
  }
  return HttpError{(proxy ? "could not connect to the proxy: " : "could not connect: ") + ec.message(), false};
}

// An error from Beast's HTTP error category means the reply was not valid HTTP, except
// end_of_stream and partial_message, where the proxy stopped mid-reply. Those two, and errors from
// other categories such as a reset socket, are reported as a closed connection.
HttpError proxy_exchange_error(const error_code& ec) {
  if (is_timeout(ec)) return connect_timeout_error();
  if (is_cancelled(ec)) return cancelled_error();
  if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return HttpError{"malformed proxy response", false};
  }
  return HttpError{"proxy closed the connection", false};
}

// Asks the proxy for a tunnel to the route's origin over `stream`.
template <class Stream>
asio::awaitable<Expected<Unit, HttpError>> open_tunnel(Stream& stream, const Route& route, Deadline deadline,
                                                       std::string_view user_agent) {
  // The target is in authority form and repeated in Host. For host "[::1]" and port 443, the
  // request line is "CONNECT [::1]:443 HTTP/1.1".
  std::string target = authority(route.host, route.port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!user_agent.empty()) request += "User-Agent: " + std::string(user_agent) + "\r\n";
  // The route's authorization value is sent as it stands; a 407 reply then reports whether
  // credentials were sent.
  if (route.proxy->authorization) request += "Proxy-Authorization: " + *route.proxy->authorization + "\r\n";
  request += "\r\n";

  beast::get_lowest_layer(stream).expires_at(deadline);
  auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(request), as_result);
  if (write_error) co_return unexpected(proxy_exchange_error(write_error));

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.skip(true);  // a successful CONNECT reply has no body: the tunnel follows
  parser.header_limit(MAX_PROXY_HEADER_BYTES);
  auto [read_error, read] = co_await bhttp::async_read_header(stream, buffer, parser, as_result);
  if (read_error) co_return unexpected(proxy_exchange_error(read_error));

  // A 2xx status opens the tunnel and 407 gets its own message. Any other code is reported with
  // the reason phrase Beast knows for it, for example "HTTP 502 Bad Gateway".
  unsigned status = parser.get().result_int();
  std::string code = std::to_string(status);
  if (status == 407) {
    co_return unexpected(HttpError{route.proxy->authorization ? "proxy rejected the credentials (HTTP 407)"
                                                              : "proxy requires authentication (HTTP 407)",
                                   false});
  }
  if (status < 200 || status > 299) {
    std::string reason(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
    co_return unexpected(HttpError{"proxy refused the tunnel (HTTP " + code + " " + reason + ")", false});
  }
  // Bytes already buffered past the header would belong to the tunnel, but they would be lost,
  // because the TLS layer reads from the stream and not from this local buffer; such a reply is
  // rejected.
  if (buffer.size() != 0) co_return unexpected(HttpError{"malformed proxy response", false});
  co_return Unit{};
}

// TLS to the origin over `next` (a TCP stream or a tunnel inside TLS to the proxy).
template <class Next>
asio::awaitable<Expected<std::unique_ptr<Connection>, HttpError>> secure(Next&& next, asio::ssl::context& tls,
                                                                         std::string_view host, Deadline deadline) {
  using Stream = asio::ssl::stream<std::decay_t<Next>>;
  // The connection object is built first, so the handshake runs on the stream inside it, and only
  // the pointer moves afterwards.
  auto connection = std::make_unique<TlsConnection<Stream>>(std::forward<Next>(next), tls);
  Stream& stream = connection->stream();
  // SNI and the expected name must be set before the handshake starts, since it sends and checks
  // them.
  if (!prepare_tls(stream.native_handle(), host)) co_return unexpected(HttpError{"TLS setup failed", false});
  beast::get_lowest_layer(stream).expires_at(deadline);
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, as_result);
  if (ec) co_return unexpected(tls_error(ec, stream.native_handle(), false));
  co_return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace

std::string authority(std::string_view host, std::uint16_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

HttpError cancelled_error() { return HttpError{"request cancelled", false}; }
HttpError request_timeout_error() { return HttpError{"request timed out", true}; }

// TLS 1.2 is the lowest version accepted, and peers are verified against the default trust paths.
// The Asio calls used here report failure by throwing system_error, which becomes the trust-store
// message.
Expected<std::shared_ptr<asio::ssl::context>, HttpError> make_tls_context() {
  try {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
      return unexpected(HttpError{"TLS setup failed", false});
    }
    context->set_default_verify_paths();
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
  } catch (const boost::system::system_error&) {
    return unexpected(HttpError{"TLS setup failed: the trust store could not be loaded", false});
  }
}

asio::awaitable<Expected<std::unique_ptr<Connection>, HttpError>> open_connection(asio::ssl::context& tls,
                                                                                  const Route& route,
                                                                                  Deadline deadline,
                                                                                  std::string_view user_agent) {
  // With a proxy, the first hop is the proxy: its name is resolved and connected to, and the
  // origin is reached only through the tunnel.
  const ProxyServer* proxy = route.proxy;
  auto endpoints = co_await resolve(proxy ? proxy->host : route.host, proxy ? proxy->port : route.port, deadline,
                                    proxy != nullptr);
  if (!endpoints) co_return unexpected(std::move(endpoints).error());

  beast::tcp_stream tcp(co_await asio::this_coro::executor);
  tcp.expires_at(deadline);
  // async_connect tries the resolved endpoints in order until one accepts, all within the same
  // deadline.
  auto [connect_failure, endpoint] = co_await tcp.async_connect(*endpoints, as_result);
  if (connect_failure) co_return unexpected(connect_error(connect_failure, proxy != nullptr));
  error_code ignored;
  // no_delay turns off Nagle's algorithm so small writes go out at once; a failure to set it is
  // ignored.
  tcp.socket().set_option(tcp::no_delay(true), ignored);

  if (proxy == nullptr) co_return co_await secure(std::move(tcp), tls, route.host, deadline);
  if (!proxy->tls) {
    // Plain proxy: the CONNECT travels over bare TCP, and the origin's TLS then runs on the same
    // socket.
    auto tunnel = co_await open_tunnel(tcp, route, deadline, user_agent);
    if (!tunnel) co_return unexpected(std::move(tunnel).error());
    co_return co_await secure(std::move(tcp), tls, route.host, deadline);
  }

  // TLS proxy: one TLS session, checked against the proxy's host, carries the CONNECT, and the
  // origin's TLS is nested inside it, so secure's Stream becomes
  // ssl::stream<ssl::stream<tcp_stream>>.
  asio::ssl::stream<beast::tcp_stream> to_proxy(std::move(tcp), tls);
  if (!prepare_tls(to_proxy.native_handle(), proxy->host)) co_return unexpected(HttpError{"TLS setup failed", false});
  auto [handshake_error] = co_await to_proxy.async_handshake(asio::ssl::stream_base::client, as_result);
  if (handshake_error) co_return unexpected(tls_error(handshake_error, to_proxy.native_handle(), true));
  auto tunnel = co_await open_tunnel(to_proxy, route, deadline, user_agent);
  if (!tunnel) co_return unexpected(std::move(tunnel).error());
  co_return co_await secure(std::move(to_proxy), tls, route.host, deadline);
}

}  // namespace orvo::http
