#pragma once
// The plumbing of a loopback test server: its own io_context on its own
// thread, a listening socket on 127.0.0.1 and a coroutine per accepted
// connection. Destroying it stops the thread and closes every connection; the
// handler's own state must outlive it.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "support/test_pki.hpp"

namespace orvo::test {

class LoopbackServer {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

  // Listens at once; connections are served once start() has run.
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void start();
  std::uint16_t port() const { return port_; }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::awaitable<void> accept_loop();

  Handler handler_;
  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A server-side TLS context with these credentials (TLS 1.2 and 1.3, or 1.2 only).
boost::asio::ssl::context server_tls_context(const ServerCredentials& credentials, bool tls12_only = false);

// A port on 127.0.0.1 that is bound but not listening while the object
// lives: connections to it are refused, and no other test can take it.
class RefusingPort {
 public:
  RefusingPort();
  std::uint16_t port() const { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor bound_;
  std::uint16_t port_ = 0;
};

// Accepts TCP connections on 127.0.0.1 and never answers: a TLS handshake or
// proxy CONNECT against it stalls until the client gives up.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace orvo::test
