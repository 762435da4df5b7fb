#include "support/test_proxy.hpp"

#include <array>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "support/loopback_server.hpp"

namespace orvo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t RELAY_BUFFER_BYTES = 16 * 1024;

// The connection coroutines hold a reference to this State, so the server must stop before it is
// freed.
struct TestProxy::State {
  std::uint16_t upstream_port = 0;
  mutable std::mutex mutex;
  std::optional<std::string> expected_authorization;
  unsigned refusal = 0;
  std::vector<ConnectRequest> requests;
  std::size_t tunnels = 0;
  std::optional<asio::ssl::context> tls;
  std::unique_ptr<LoopbackServer> server;  // last: stops before the rest goes
};

namespace {

// Copies one direction until a read (including EOF) or a write fails. It closes nothing itself.
template <class From, class To>
asio::awaitable<void> relay(From& from, To& to) {
  std::array<char, RELAY_BUFFER_BYTES> data;
  for (;;) {
    auto [read_error, n] = co_await from.async_read_some(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    if (read_error) co_return;
    auto [write_error, m] = co_await asio::async_write(to, asio::buffer(data, n), asio::as_tuple(asio::use_awaitable));
    if (write_error) co_return;
  }
}

// The status line uses Beast's standard reason phrase. extra_headers must end in CRLF, as in the
// 407 case. Write errors are ignored, and the connection ends when the handler returns and its
// stream is destroyed.
template <class Stream>
asio::awaitable<void> answer_and_close(Stream& stream, unsigned status, std::string extra_headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n" +
                     extra_headers + "Content-Length: 0\r\nConnection: close\r\n\r\n";
  co_await asio::async_write(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
}

template <class Stream>
asio::awaitable<void> serve_proxy_connection(TestProxy::State& state, Stream& client) {
  beast::flat_buffer buffer;
  // The parser uses an empty body, so only the head is read. Bytes after it may remain in buffer.
  http::request_parser<http::empty_body> parser;
  auto [read_error, n] =
      co_await http::async_read_header(client, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (read_error) co_return;
  const auto& request = parser.get();
  ConnectRequest record;
  record.target = std::string(request.target());
  for (const auto& field : request) record.headers.emplace_back(field.name_string(), field.value());

  unsigned refusal = 0;
  bool authorised = true;
  {
    std::lock_guard lock(state.mutex);
    // Every request is recorded, even one that is then refused. The settings are copied under the
    // lock, so changing them affects only later connections.
    state.requests.push_back(record);
    refusal = state.refusal;
    if (state.expected_authorization) {
      // A missing header yields nullopt, which never equals the expected value, so the answer is
      // 407.
      authorised = record.header("Proxy-Authorization") == state.expected_authorization;
    }
  }
  // The checks run in this order: a wrong method gets 405, then a refusal, then missing
  // credentials.
  if (request.method() != http::verb::connect) {
    co_await answer_and_close(client, 405, "");
    co_return;
  }
  if (refusal != 0) {
    co_await answer_and_close(client, refusal, "");
    co_return;
  }
  if (!authorised) {
    co_await answer_and_close(client, 407, "Proxy-Authenticate: Basic realm=\"test\"\r\n");
    co_return;
  }

  tcp::socket upstream(client.get_executor());
  // The target host is ignored, and every tunnel goes to IPv4 loopback at upstream_port.
  auto [connect_error] = co_await upstream.async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), state.upstream_port), asio::as_tuple(asio::use_awaitable));
  if (connect_error) {
    co_await answer_and_close(client, 502, "");
    co_return;
  }
  upstream.set_option(tcp::no_delay(true), connect_error);
  {
    std::lock_guard lock(state.mutex);
    // A tunnel is counted only once the upstream connect has succeeded.
    ++state.tunnels;
  }
  std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  auto [write_error, written] =
      co_await asio::async_write(client, asio::buffer(established), asio::as_tuple(asio::use_awaitable));
  if (write_error) co_return;
  // A client may send data, such as a TLS ClientHello, together with the CONNECT head. Those bytes
  // are forwarded before relaying starts.
  if (buffer.size() > 0) {
    auto [early_error, early] =
        co_await asio::async_write(upstream, buffer.data(), asio::as_tuple(asio::use_awaitable));
    if (early_error) co_return;
  }
  // The || operator cancels the remaining relay when one finishes, so the tunnel ends as soon as
  // either side closes or fails.
  co_await (relay(client, upstream) || relay(upstream, client));
}

}  // namespace

TestProxy::TestProxy(TestProxyOptions options) : state_(std::make_unique<State>()), tls_(options.tls.has_value()) {
  State& state = *state_;
  state.upstream_port = options.upstream_port;
  if (options.tls) state.tls.emplace(server_tls_context(*options.tls));
  // The reference capture is stable because State lives on the heap behind state_. A failed TLS
  // handshake drops the connection without any reply.
  state.server = std::make_unique<LoopbackServer>([&state](tcp::socket socket) -> asio::awaitable<void> {
    if (!state.tls) {
      co_await serve_proxy_connection(state, socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *state.tls);
    auto [handshake_error] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (handshake_error) co_return;
    co_await serve_proxy_connection(state, stream);
  });
  port_ = state.server->port();
  state.server->start();
}

// Stops the server first, so no connection coroutine still uses the rest of State.
TestProxy::~TestProxy() { state_->server.reset(); }

void TestProxy::require_credentials(std::string user, std::string password) {
  std::string pair = user + ":" + password;
  std::string encoded(beast::detail::base64::encoded_size(pair.size()), '\0');
  // encoded_size gives an upper bound, and the string is then trimmed to the real length. For
  // example, "u" and "p" give "Basic dTpw".
  encoded.resize(beast::detail::base64::encode(encoded.data(), pair.data(), pair.size()));
  std::lock_guard lock(state_->mutex);
  state_->expected_authorization = "Basic " + encoded;
}

void TestProxy::refuse_with(unsigned status) {
  std::lock_guard lock(state_->mutex);
  state_->refusal = status;
}

std::vector<ConnectRequest> TestProxy::connect_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t TestProxy::tunnels_opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->tunnels;
}

std::string TestProxy::url() const { return url_with_user_info(""); }

std::string TestProxy::url_with_user_info(const std::string& user_info) const {
  std::string at = user_info.empty() ? "" : user_info + "@";
  if (tls_) return "https://" + at + "localhost:" + std::to_string(port_);
  return "http://" + at + "127.0.0.1:" + std::to_string(port_);
}

}  // namespace orvo::test
