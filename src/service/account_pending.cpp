// Placeholders until the account operations land.
#include "client/moodle_client.hpp"

namespace orvo {
// Each of these three MoodleClient members fails at once with Unsupported. A caller sees wire code
// "unsupported" and a message such as "unsupported by this LMS: authenticate_with_token is not
// available yet".
boost::asio::awaitable<Result<Json>> MoodleClient::authenticate_with_password(std::string, std::string) {
  co_return unexpected(CoreError::unsupported("authenticate_with_password is not available yet"));
}
boost::asio::awaitable<Result<Json>> MoodleClient::authenticate_with_token(std::string) {
  co_return unexpected(CoreError::unsupported("authenticate_with_token is not available yet"));
}
boost::asio::awaitable<Result<Json>> MoodleClient::discover_capabilities(std::string) {
  co_return unexpected(CoreError::unsupported("discover_capabilities is not available yet"));
}
}  // namespace orvo
