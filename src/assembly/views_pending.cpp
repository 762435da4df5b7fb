// Placeholders until the dashboard and course view land.
#include "client/moodle_client.hpp"

namespace orvo {
boost::asio::awaitable<Result<Json>> MoodleClient::refresh_dashboard(std::string, std::optional<Json>) {
  co_return unexpected(CoreError::unsupported("refresh_dashboard is not available yet"));
}
boost::asio::awaitable<Result<Json>> MoodleClient::load_course(std::string, std::int64_t) {
  co_return unexpected(CoreError::unsupported("load_course is not available yet"));
}
}  // namespace orvo
