// Component accessors and origins of parsed URLs.
#include <string>

#include "platform/url/url.hpp"
#include "platform/url/scheme.hpp"

namespace orvo::url {
namespace {

// The offsets come from serialize(), with begin never past end.
std::string_view slice(const std::string& text, std::uint32_t begin, std::uint32_t end) {
  return std::string_view(text).substr(begin, end - begin);
}

}  // namespace

// scheme_end_ is the index of ":", so the range from 0 excludes it.
std::string_view Url::scheme() const { return slice(href_, 0, scheme_end_); }
std::string_view Url::username() const { return slice(href_, username_start_, username_end_); }
std::string_view Url::password() const { return slice(href_, password_start_, password_end_); }
std::string_view Url::host() const { return slice(href_, host_start_, host_end_); }
bool Url::has_host() const { return has_host_; }
std::optional<std::uint16_t> Url::port() const { return port_; }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port_of(scheme());
}

// The path ends at "?" if there is a query, otherwise at "#", otherwise at the end of href.
std::string_view Url::pathname() const {
  std::uint32_t end = query_start_ != NO_OFFSET      ? query_start_
                      : fragment_start_ != NO_OFFSET ? fragment_start_
                                                     : static_cast<std::uint32_t>(href_.size());
  return slice(href_, path_start_, end);
}

bool Url::has_query() const { return query_start_ != NO_OFFSET; }

std::string_view Url::query() const {
  if (query_start_ == NO_OFFSET) return {};
  std::uint32_t end = fragment_start_ != NO_OFFSET ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  // The range starts after the "?".
  return slice(href_, query_start_ + 1, end);
}

std::string_view Url::search() const {
  if (query_start_ == NO_OFFSET) return {};
  std::uint32_t end = fragment_start_ != NO_OFFSET ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  // An href ending in "?" has a query that is present but empty, and search() returns empty for
  // it.
  return end - query_start_ > 1 ? slice(href_, query_start_, end) : std::string_view();
}

std::string_view Url::hash() const {
  // A lone trailing "#" gives an empty hash.
  if (fragment_start_ == NO_OFFSET || fragment_start_ + 1 == href_.size()) return {};
  return std::string_view(href_).substr(fragment_start_);
}

bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::is_special() const { return special_; }

// An empty but present query still adds "?", so "/a?" keeps its "?".
std::string Url::request_target() const {
  std::string target(pathname());
  if (has_query()) {
    target += '?';
    target += query();
  }
  return target;
}

Origin Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    // A blob: URL carries the origin of the http or https URL it wraps.
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return Origin{};
  }
  // port_ is already empty for a default port, so the origin's port follows the same rule. Every
  // other scheme, file included, gets an opaque origin.
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    return Origin{false, std::string(s), std::string(host()), port_};
  }
  return Origin{};
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string text = scheme;
  text += "://";
  text += host;
  if (port) {
    text += ':';
    text += std::to_string(*port);
  }
  return text;
}

bool Origin::same_origin(const Origin& other) const {
  // An opaque origin is not the same origin as anything, not even itself.
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host && port == other.port;
}

}  // namespace orvo::url
