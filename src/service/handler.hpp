#pragma once
// Turns one parsed Request into exactly one Response.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/moodle_client.hpp"
#include "platform/json/json.hpp"
#include "protocol/core_error.hpp"
#include "protocol/protocol.hpp"

namespace orvo {

// The result of `hello`: the methods and protocol numbers, the same for every request.
Json hello();

boost::asio::awaitable<Response> handle(MoodleClient& client, Request request);
boost::asio::awaitable<Result<Json>> dispatch(MoodleClient& client, Request request);

// Parameter readers; `params` is a JSON object.
Result<std::string> required_string(const Json& params, std::string_view key);
Result<std::int64_t> required_i64(const Json& params, std::string_view key);
Result<std::optional<Json>> optional_sections(const Json& params);

// The secrets a request's parameters carry: its `token` and `password`, when they are texts.
RequestSecrets request_secrets(const Json& params);

// The size check of a method result: the Response, or the error when its
// compact JSON is larger than MAX_MESSAGE_BYTES.
Response result_response(std::string id, Json result);

}  // namespace orvo
