// Placeholder until destination resolution lands.
#include "client/moodle_client.hpp"

namespace orvo {
Result<Json> MoodleClient::resolve_destination(std::string_view) const {
  return unexpected(CoreError::unsupported("resolve_destination is not available yet"));
}
}  // namespace orvo
