#pragma once
// The web-service form and the reading of Moodle's error replies.

#include <optional>
#include <string_view>

#include "client/moodle_client.hpp"

namespace orvo {

inline constexpr std::string_view WEB_SERVICE_PATH = "webservice/rest/server.php";
inline constexpr std::string_view SITE_INFO_FUNCTION = "core_webservice_get_site_info";
inline constexpr std::string_view ENROLLED_COURSES_FUNCTION = "core_enrol_get_users_courses";

// Appends `value` as form pairs: nested arrays and objects become bracketed
// names (a[0], a[b]); object members in ascending byte order of their names;
// null gives nothing, booleans "1"/"0", numbers their JSON text.
void flatten_form(std::optional<std::string_view> prefix, const Json& value, FormPairs& pairs);

// The five fixed pairs of a web-service call followed by the flattened parameters.
FormPairs web_service_form(std::string_view token, std::string_view function, const Json& params);

// The error a Moodle reply carries (a top-level object with a string `message`,
// or without `message` a string `error`), its text masked with redact and the
// request's secrets; none for any other reply.
// The parts a web-service reply is read with: `wanted` and, when it reads the
// reply as an object, the members moodle_error reads.
json::JsonParts reply_parts(const json::JsonParts& wanted);

std::optional<CoreError> moodle_error(const Json& reply, const RequestSecrets& secrets);

}  // namespace orvo
