#pragma once
// The dashboard refresh: a snapshot across all of a student's courses.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client/moodle_client.hpp"
#include "platform/json/json.hpp"

namespace orvo {

// Begins a budget of 32 attempts within 45 seconds, reads the site context,
// runs the requested sections' calls in stages and gives the payload, fitted to
// its size limit. `sections`: the requested section names (none: all eight).
boost::asio::awaitable<Result<Json>> refresh_dashboard(MoodleClient& client, std::string token,
                                                       std::optional<Json> sections);

}  // namespace orvo
