/*
 * LoopbackServer binds a loopback acceptor to a free port in its constructor. start() spawns the
 * accept loop and then runs the server's io_context on its own thread, with each accepted socket
 * handed to the handler in a separate coroutine. The destructor stops the context and joins that
 * thread. The other helpers build on this: a server TLS context from PEM credentials, a port that
 * refuses connections, and a server whose handler only waits.
 */
#include "support/loopback_server.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

namespace orvo::test {

namespace asio = boost::asio;
using asio::ip::tcp;

LoopbackServer::LoopbackServer(Handler handler)
    : handler_(std::move(handler)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
}

LoopbackServer::~LoopbackServer() {
  // Stopping first makes io_.run() return despite the pending accept and the handlers' waits, so
  // the join can finish.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
  asio::co_spawn(io_, accept_loop(), asio::detached);
  // The accept loop is spawned before run() so the context already has work; otherwise run() could
  // return at once.
  thread_ = std::thread([this] { io_.run(); });
}

asio::awaitable<void> LoopbackServer::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Cancellation ends the loop, while any other accept error is ignored and the loop accepts
      // again.
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // The empty completion handler discards any exception a handler throws, so one failed
    // connection does not end the server.
    asio::co_spawn(io_, handler_(std::move(socket)), [](std::exception_ptr) {});
  }
}

asio::ssl::context server_tls_context(const ServerCredentials& credentials, bool tls12_only) {
  asio::ssl::context context(asio::ssl::context::tls_server);
  // TLS 1.2 is always the minimum, and the maximum is capped at 1.2 only when tls12_only is set.
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  if (tls12_only) SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
  context.use_certificate_chain(asio::buffer(credentials.certificate_pem));
  context.use_private_key(asio::buffer(credentials.private_key_pem), asio::ssl::context::pem);
  return context;
}

RefusingPort::RefusingPort() : bound_(io_) {
  // The socket is bound but listen() is never called, so connections to the port are refused while
  // the port stays taken.
  bound_.open(tcp::v4());
  bound_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  port_ = bound_.local_endpoint().port();
}

SilentServer::SilentServer() {
  server_ = std::make_unique<LoopbackServer>([](tcp::socket socket) -> asio::awaitable<void> {
    // Hold the connection open, reading nothing, until the server stops.
    asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
  });
  server_->start();
}

SilentServer::~SilentServer() = default;

}  // namespace orvo::test
