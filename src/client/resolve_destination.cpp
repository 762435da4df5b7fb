// Destination resolution: a link becomes an absolute URL on the fixed origin.
#include "client/moodle_client.hpp"

namespace orvo {

Result<Json> MoodleClient::resolve_destination(std::string_view destination) const {
  auto resolved = url::Url::parse(destination, &base_url_);
  if (!resolved) return unexpected(CoreError::outside_origin());
  if (!resolved->origin().same_origin(base_url_.origin())) return unexpected(CoreError::outside_origin());
  Json result = Json::object();
  result["url"] = resolved->href();
  return result;
}

}  // namespace orvo
