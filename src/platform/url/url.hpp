#pragma once
// URLs as the WHATWG URL Standard defines them: parsing with an optional base,
// serialising, and origins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expected.hpp"

namespace orvo::url {

// An origin: a (scheme, host, port) tuple, or opaque.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;                   // serialised host
  std::optional<std::uint16_t> port;  // none when the scheme's default

  // ASCII serialisation: scheme "://" host [":" port], or "null" when opaque.
  std::string serialize() const;
  // Same origin: both tuples with equal scheme, host and port. Opaque origins
  // never equal anything here.
  bool same_origin(const Origin& other) const;
};

class Url {
 public:
  // The basic URL parser. The failure is a short description.
  static Expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }
  std::string_view scheme() const;    // without ":"
  std::string_view username() const;
  std::string_view password() const;
  // Serialised host: a lower-case ASCII domain, dotted IPv4, an IPv6 address
  // in brackets, or an opaque host; empty when null.
  std::string_view host() const;
  bool has_host() const;
  std::optional<std::uint16_t> port() const;  // none when absent or the default
  // The port to connect to: the explicit one or the scheme's default.
  std::optional<std::uint16_t> port_or_default() const;
  std::string_view pathname() const;  // serialised path
  std::string_view search() const;    // "?query", or empty when query is null or empty
  std::string_view query() const;     // without "?"; empty when null
  bool has_query() const;
  std::string_view hash() const;      // "#fragment", or empty
  bool has_opaque_path() const;
  bool is_special() const;
  // Path and query as sent in an HTTP request line: pathname + "?" + query.
  std::string request_target() const;

  Origin origin() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class Parser;
  static constexpr std::uint32_t NO_OFFSET = UINT32_MAX;

  std::string href_;
  // Component boundaries inside href_. Without a host, the username, password
  // and host ranges are empty and sit just after the scheme's ":".
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_start_ = 0, username_end_ = 0;
  std::uint32_t password_start_ = 0, password_end_ = 0;
  std::uint32_t host_start_ = 0, host_end_ = 0;
  std::uint32_t path_start_ = 0;                 // start of the serialised path
  std::uint32_t query_start_ = NO_OFFSET;        // index of '?', or NO_OFFSET
  std::uint32_t fragment_start_ = NO_OFFSET;     // index of '#', or NO_OFFSET
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// The application/x-www-form-urlencoded serializer: pairs in order, name and
// value joined by "=", pairs by "&", space as "+", every byte other than ASCII
// alphanumerics and "*-._" percent-encoded.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace orvo::url
