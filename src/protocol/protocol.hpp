#pragma once
// The records of the line protocol: one Request per input line, one Response
// per output line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.hpp"
#include "platform/json/json.hpp"

namespace orvo {

inline constexpr std::uint8_t PROTOCOL_VERSION = 4;
inline constexpr std::uint64_t SNAPSHOT_VERSION = 3;
inline constexpr std::size_t MAX_MESSAGE_BYTES = 2097152;

enum class Method : std::uint8_t {
  Hello,
  AuthenticateWithPassword,
  AuthenticateWithToken,
  DiscoverCapabilities,
  RefreshDashboard,
  LoadCourse,
  ResolveDestination,
};

inline constexpr std::array<std::string_view, 7> METHOD_NAMES = {
    "hello",           "authenticate_with_password", "authenticate_with_token",
    "discover_capabilities", "refresh_dashboard",    "load_course",
    "resolve_destination",
};

std::string_view method_name(Method method);
std::optional<Method> method_from_name(std::string_view name);

struct Request {
  std::uint8_t version = 0;
  std::string id;
  Method method = Method::Hello;
  Json params;  // null when absent
};

struct ErrorEnvelope {
  std::string_view code;  // one of the fixed wire codes
  std::string message;
};

struct Response {
  std::uint8_t version = PROTOCOL_VERSION;
  std::string id;
  std::optional<Json> result;
  std::optional<ErrorEnvelope> error;
};

// Reads the bytes of one input line (its line feed may be included). The
// failure is the reader's description of what was wrong.
Expected<Request, std::string> read_request(std::string_view line);

// Appends the compact JSON text of `response` (no line feed) to `out`; returns
// false when it cannot be written (then `out` is left as it was).
bool write_response(const Response& response, std::string& out);

}  // namespace orvo
