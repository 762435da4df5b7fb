#pragma once
// Reading an LMS reply: byte limits, status mapping, JSON parsing, and the
// wait before a retry.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/http/http_client.hpp"
#include "platform/json/direct_reader.hpp"
#include "platform/json/json.hpp"
#include "protocol/core_error.hpp"

namespace orvo {

inline constexpr std::uint32_t MAX_POST_ATTEMPTS = 2;

// A reply read as JSON: the parts of it that were built and, when asked for,
// its text as received.
struct JsonReply {
  Json value;
  std::string text;
};
inline constexpr std::uint64_t MAX_RETRY_AFTER_SECONDS = 10;
inline constexpr std::chrono::milliseconds MIN_RETRY_JITTER{250};
inline constexpr std::uint64_t RETRY_JITTER_SPREAD_MS = 751;  // 250 to 1000 ms inclusive

// Reads the whole body under `max_bytes` (announced length first, then the
// received bytes), then maps the status, then parses the body as one JSON value
// (of which only `parts` are built).
// With `keep_text`, the body is also given back as read (see JsonReply).
boost::asio::awaitable<Result<JsonReply>> parse_json_response(http::HttpResponse& response, std::uint64_t max_bytes,
                                                              const json::JsonParts& parts = json::WHOLE_JSON,
                                                              bool keep_text = false);

// The usable Retry-After of a response: whole seconds from 0 to
// MAX_RETRY_AFTER_SECONDS, or none.
std::optional<std::chrono::seconds> retry_after_delay(const http::HttpResponse& response);
std::optional<std::chrono::seconds> retry_after_value(std::string_view header_value);

// 250 to 1000 ms, from the nanoseconds of the wall clock.
std::chrono::milliseconds retry_jitter();
std::chrono::milliseconds retry_jitter_at(std::chrono::system_clock::time_point wall_now);

// Whether a failed attempt may be tried once more.
bool is_retryable(const CoreError& error);

}  // namespace orvo
