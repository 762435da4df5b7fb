#pragma once
// The course view: one enrolled course with its assignments, grades,
// announcements and resources.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client/moodle_client.hpp"
#include "platform/json/json.hpp"

namespace orvo {

// Begins a budget of 12 attempts within 30 seconds and gives the payload of
// the enrolled course `course_id`, fitted to its size limit.
boost::asio::awaitable<Result<Json>> load_course(MoodleClient& client, std::string token, std::int64_t course_id);

}  // namespace orvo
