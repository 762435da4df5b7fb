#pragma once
// TestProxy: an HTTP CONNECT proxy on loopback (plain, or itself behind TLS)
// that tunnels every CONNECT to one local port, whatever host it names, so a
// client reaches a test server under a host name that never resolves.
// It can demand Basic credentials (407) or refuse tunnels (e.g. 403), and
// records every CONNECT it receives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/name_values.hpp"
#include "support/test_pki.hpp"

namespace orvo::test {

struct ConnectRequest {
  std::string target;  // host:port of the request line
  NameValues headers;
  std::optional<std::string> header(std::string_view name) const { return first_value_any_case(headers, name); }
};

struct TestProxyOptions {
  std::uint16_t upstream_port = 0;        // every tunnel goes to 127.0.0.1:upstream_port
  std::optional<ServerCredentials> tls;   // serve the proxy over TLS with this certificate
};

class TestProxy {
 public:
  explicit TestProxy(TestProxyOptions options);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  // Answer 407 unless Proxy-Authorization carries Basic user:password.
  void require_credentials(std::string user, std::string password);
  // Answer every CONNECT with this status instead of opening a tunnel; 0 opens tunnels again.
  void refuse_with(unsigned status);

  std::vector<ConnectRequest> connect_requests() const;
  std::size_t tunnels_opened() const;

  std::uint16_t port() const { return port_; }
  // http://127.0.0.1:<port>, or https://localhost:<port> for a TLS proxy.
  std::string url() const;
  // The same with user info (percent-encoded as needed by the caller).
  std::string url_with_user_info(const std::string& user_info) const;

  struct State;  // the server's state, private to its source file

 private:
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace orvo::test
