#pragma once
// The site context of a token: its site information and its enrolled, visible
// courses as summaries, from the client's one-entry cache or fetched with two calls.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "client/moodle_client.hpp"

namespace orvo {

// The cached context when it belongs to `token` and is fresh; otherwise the
// site information and the enrolled courses (all but those whose `visible` is
// the integer 0), which are then stored in the cache.
boost::asio::awaitable<Result<SiteContext>> context(MoodleClient& client, std::string token);

}  // namespace orvo
