#pragma once
// The proxy the HTTP client uses, from the standard environment variables:
// HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy (first one set and non-empty)
// and NO_PROXY, no_proxy (the same).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/expected.hpp"
#include "platform/http/http_error.hpp"

namespace orvo::http {

struct ProxyServer {
  bool tls = false;   // an https:// proxy: TLS to the proxy, then CONNECT inside it
  std::string host;   // serialised URL host (an IPv6 address in brackets)
  std::uint16_t port = 0;
  // "Basic ..." for Proxy-Authorization, when the proxy URL carries user info.
  std::optional<std::string> authorization;

  // scheme://host:port, without credentials: names the route in pool keys.
  std::string identity() const;
};

// NO_PROXY entries, comma-separated: "*" (every host), a host name (itself
// and its sub-domains, with or without a leading dot), an IP address or a
// CIDR block. Ports on entries are ignored; entries that fit none of these
// forms match nothing.
class NoProxyList {
 public:
  static NoProxyList parse(std::string_view text);
  // `host` is a serialised URL host: a lower-case domain, an IPv4 address or
  // an IPv6 address in brackets.
  bool matches(std::string_view host) const;

 private:
  struct Block {
    boost::asio::ip::address address;
    unsigned prefix_length = 0;
  };
  bool everything_ = false;
  std::vector<std::string> names_;  // lower case, without a leading dot
  std::vector<Block> blocks_;
};

struct ProxySettings {
  std::optional<ProxyServer> proxy;
  NoProxyList no_proxy;

  // The proxy to use for `host`, or none for a direct connection.
  const ProxyServer* proxy_for(std::string_view host) const;
};

// Looks up one environment variable; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

EnvironmentLookup process_environment();

// Reads the proxy variables. A proxy URL that does not parse, or whose scheme
// is neither http nor https, is an error naming the variable (never its value).
Expected<ProxySettings, HttpError> proxy_settings_from(const EnvironmentLookup& environment);

}  // namespace orvo::http
