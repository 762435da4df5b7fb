// Operations whose implementation has not landed yet answer `unsupported`.
// Each moves to its own file as it is built.
#include "client/moodle_client.hpp"

namespace orvo {
namespace {
// Every operation here fails the same way: an unsupported error carrying the given text, which
// names the operation.
Result<Json> not_yet(std::string_view what) { return unexpected(CoreError::unsupported(std::string(what))); }
}  // namespace

// The parameters are unnamed and never read; nothing is sent to the LMS before the error is
// returned.
boost::asio::awaitable<Result<Json>> MoodleClient::authenticate_with_password(std::string, std::string) {
  co_return not_yet("authenticate_with_password is not available yet");
}
boost::asio::awaitable<Result<Json>> MoodleClient::authenticate_with_token(std::string) {
  co_return not_yet("authenticate_with_token is not available yet");
}
boost::asio::awaitable<Result<Json>> MoodleClient::discover_capabilities(std::string) {
  co_return not_yet("discover_capabilities is not available yet");
}
boost::asio::awaitable<Result<Json>> MoodleClient::refresh_dashboard(std::string, std::optional<Json>) {
  co_return not_yet("refresh_dashboard is not available yet");
}
boost::asio::awaitable<Result<Json>> MoodleClient::load_course(std::string, std::int64_t) {
  co_return not_yet("load_course is not available yet");
}
// Not a coroutine: the unsupported error is returned directly rather than through co_return.
Result<Json> MoodleClient::resolve_destination(std::string_view) const {
  return not_yet("resolve_destination is not available yet");
}

}  // namespace orvo
