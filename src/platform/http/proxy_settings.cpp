/*
 * Builds the HTTP client's proxy configuration from an injected environment lookup. The first
 * non-empty proxy variable is parsed as an http or https URL into a ProxyServer with host, port
 * and an optional Basic credential. The first non-empty no-proxy variable becomes a NoProxyList of
 * host names, IP blocks or a wildcard. ProxySettings::proxy_for checks each request host against
 * that list and returns null when the connection should be direct. process_environment supplies a
 * lookup backed by getenv, and any callable returning an optional string can stand in for it.
 */
#include "platform/http/proxy_settings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include <openssl/evp.h>

#include "platform/url/percent_encode.hpp"
#include "platform/url/url.hpp"

namespace orvo::http {
namespace {

// The order sets precedence: first_set returns the first of these set to a non-empty value, so an
// upper-case name wins over its lower-case twin, and an https variable wins over an all variable.
constexpr const char* PROXY_VARIABLES[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
constexpr const char* NO_PROXY_VARIABLES[] = {"NO_PROXY", "no_proxy"};

// Keeps the variable's name beside its value, so errors can name the variable without quoting a
// value that may carry user info.
struct Variable {
  const char* name = nullptr;
  std::string value;
};

// The first of `names` that is set to a non-empty value.
template <std::size_t N>
std::optional<Variable> first_set(const EnvironmentLookup& environment, const char* const (&names)[N]) {
  for (const char* name : names) {
    std::optional<std::string> value = environment(name);
    // An empty value counts as unset, so HTTPS_PROXY="" falls through to https_proxy.
    if (value && !value->empty()) return Variable{name, std::move(*value)};
  }
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n";
  std::size_t start = text.find_first_not_of(SPACE);
  if (start == std::string_view::npos) return {};
  // For " a.com \t", start is 1 and the last non-space is at 5, giving length 5 and "a.com".
  return text.substr(start, text.find_last_not_of(SPACE) - start + 1);
}

// ASCII-only lowering that, unlike std::tolower, does not depend on the C locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string base64(std::string_view bytes) {
  // Base64 gives 4 characters per 3 bytes, rounded up, and EVP_EncodeBlock also writes a
  // terminating NUL. For 5 bytes that is 4*((5+2)/3)+1 = 9, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<boost::asio::ip::address> ip_address(std::string_view text) {
  // Unwraps a bracketed host such as "[::1]", as URL hosts carry IPv6, so make_address can read
  // it.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// The entry without a port: "[v6]:port" and "name:port" lose the port; a
// bare IPv6 address (two or more colons) stays.
std::string_view without_port(std::string_view entry) {
  if (entry.starts_with('[')) {
    std::size_t close = entry.find(']');
    return close == std::string_view::npos ? entry : entry.substr(0, close + 1);
  }
  std::size_t colon = entry.find(':');
  // Only a single colon marks a port: "host:8080" gives "host", while "::1" has two colons and
  // stays whole so it still parses as an address.
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    return entry.substr(0, colon);
  }
  return entry;
}

bool in_block(const boost::asio::ip::address& address, const boost::asio::ip::address& network, unsigned prefix) {
  auto compare = [prefix](const auto& a, const auto& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The prefix bits falling in byte i. Prefix 20 gives 8, 8, 4 and then 0, at which point
      // every compared bit has matched.
      unsigned bits_here = prefix > i * 8 ? std::min(prefix - static_cast<unsigned>(i * 8), 8u) : 0;
      if (bits_here == 0) return true;
      auto mask = static_cast<unsigned char>(0xff << (8 - bits_here));
      if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
  };
  if (address.is_v4() && network.is_v4()) return compare(address.to_v4().to_bytes(), network.to_v4().to_bytes());
  if (address.is_v6() && network.is_v6()) return compare(address.to_v6().to_bytes(), network.to_v6().to_bytes());
  // Addresses of different families never match, so an IPv4 host is never tested against an IPv6
  // block.
  return false;
}

HttpError variable_error(const char* name, std::string_view problem) {
  return HttpError{"proxy variable " + std::string(name) + " " + std::string(problem), false};
}

}  // namespace

std::string ProxyServer::identity() const {
  return (tls ? "https://" : "http://") + host + ":" + std::to_string(port);
}

NoProxyList NoProxyList::parse(std::string_view text) {
  NoProxyList list;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view entry = trim(text.substr(0, comma));
    // The last entry has no comma after it, so the remaining text becomes empty and the loop ends.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      list.everything_ = true;
      continue;
    }
    std::size_t slash = entry.find('/');
    if (slash != std::string_view::npos) {
      // A CIDR entry is dropped silently when its address does not parse, its prefix is empty,
      // non-numeric or followed by other characters, or the prefix exceeds 32 or 128.
      auto network = ip_address(entry.substr(0, slash));
      unsigned prefix = 0;
      std::string_view digits = entry.substr(slash + 1);
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      unsigned max_prefix = network && network->is_v4() ? 32 : 128;
      if (network && error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
          prefix <= max_prefix) {
        list.blocks_.push_back(Block{*network, prefix});
      }
      continue;
    }
    entry = without_port(entry);
    if (auto address = ip_address(entry)) {
      list.blocks_.push_back(Block{*address, address->is_v4() ? 32u : 128u});
      continue;
    }
    while (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    std::string name(entry);
    std::transform(name.begin(), name.end(), name.begin(), lower);
    list.names_.push_back(std::move(name));
  }
  return list;
}

bool NoProxyList::matches(std::string_view host) const {
  if (everything_) return true;
  // An IP host is tested only against blocks and a name only against names.
  if (auto address = ip_address(host)) {
    return std::any_of(blocks_.begin(), blocks_.end(),
                       [&](const Block& block) { return in_block(*address, block.address, block.prefix_length); });
  }
  std::string lowered(host);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  return std::any_of(names_.begin(), names_.end(), [&](const std::string& name) {
    if (lowered == name) return true;
    // The suffix must follow a dot: "a.example.com" matches "example.com", but "badexample.com"
    // does not.
    return lowered.size() > name.size() && lowered.ends_with(name) && lowered[lowered.size() - name.size() - 1] == '.';
  });
}

const ProxyServer* ProxySettings::proxy_for(std::string_view host) const {
  // Null covers both cases: no proxy is configured, or the host is listed in the no-proxy
  // variable.
  if (!proxy || no_proxy.matches(host)) return nullptr;
  return &*proxy;
}

EnvironmentLookup process_environment() {
  // getenv is read on each call, not captured when the lookup is made.
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Expected<ProxySettings, HttpError> proxy_settings_from(const EnvironmentLookup& environment) {
  ProxySettings settings;
  // The no-proxy list is read first and kept even when no proxy variable is set.
  if (auto no_proxy = first_set(environment, NO_PROXY_VARIABLES)) settings.no_proxy = NoProxyList::parse(no_proxy->value);
  std::optional<Variable> variable = first_set(environment, PROXY_VARIABLES);
  // Having no proxy variable is not an error; the settings simply carry no proxy.
  if (!variable) return settings;

  auto parsed = url::Url::parse(variable->value);
  if (!parsed) return unexpected(variable_error(variable->name, "is not a valid URL"));
  const url::Url& proxy_url = *parsed;
  if (proxy_url.scheme() != "http" && proxy_url.scheme() != "https") {
    return unexpected(variable_error(variable->name, "names an unsupported proxy scheme"));
  }
  if (!proxy_url.has_host() || proxy_url.host().empty()) {
    return unexpected(variable_error(variable->name, "is not a valid URL"));
  }
  ProxyServer proxy;
  proxy.tls = proxy_url.scheme() == "https";
  proxy.host = std::string(proxy_url.host());
  // When the URL yields no port, the fallback is 443 for https and 80 for http.
  proxy.port = proxy_url.port_or_default().value_or(proxy.tls ? 443 : 80);
  if (!proxy_url.username().empty() || !proxy_url.password().empty()) {
    // User info is percent-decoded before encoding: user "a%40b" with password "p" encodes
    // "a@b:p".
    proxy.authorization =
        "Basic " + base64(url::percent_decode(proxy_url.username()) + ":" + url::percent_decode(proxy_url.password()));
  }
  settings.proxy = std::move(proxy);
  return settings;
}

}  // namespace orvo::http
