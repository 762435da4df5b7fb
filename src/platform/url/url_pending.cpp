// Placeholder until the URL parser lands: every parse fails.
#include "platform/url/url.hpp"

namespace orvo::url {
Expected<Url, std::string> Url::parse(std::string_view, const Url*) {
  return unexpected(std::string("URL parsing is not available yet"));
}
std::string_view Url::scheme() const { return {}; }
Origin Url::origin() const { return {}; }
std::string Origin::serialize() const { return "null"; }
}  // namespace orvo::url
