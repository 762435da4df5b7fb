/*
 * Gives each CoreError kind its fixed message text and wire code through a table indexed by the
 * kind's value, and builds errors from HTTP failures. fmt and to_string render the message, while
 * masked and from_http_error produce errors whose text has secrets or credential words masked.
 */
#include "protocol/core_error.hpp"

#include <array>

#include "protocol/redact.hpp"

namespace orvo {
namespace {

struct VariantText {
  std::string_view prefix;  // message before the placeholder, or the whole message
  bool has_text;
  std::string_view wire_code;
};

// Rows follow the order of CoreError::Kind because variant_of indexes by the enum's value, so a
// new kind needs its row at the same position. OutsideOrigin shares the wire code invalid_input.
constexpr std::array<VariantText, 9> VARIANTS = {{
    {"invalid request: ", true, "invalid_input"},
    {"authentication failed: ", true, "authentication_failed"},
    {"network request failed: ", true, "network_failed"},
    {"request timed out", false, "timeout"},
    {"LMS rate limit reached", false, "rate_limited"},
    {"LMS service unavailable", false, "service_unavailable"},
    {"invalid Moodle response: ", true, "invalid_response"},
    {"unsupported by this LMS: ", true, "unsupported"},
    {"destination is outside the Quorin LMS origin", false, "invalid_input"},
}};

const VariantText& variant_of(CoreError::Kind kind) {
  return VARIANTS[static_cast<std::size_t>(kind)];
}

}  // namespace

CoreError CoreError::from_http_error(const http::HttpError& error) {
  if (error.timeout) return timeout();
  return network_failed(redact(error.text));
}

CoreError CoreError::masked(const RequestSecrets& secrets) const {
  // Errors without text, such as timeout(), come back unchanged without running the masker.
  if (text_.empty()) return *this;
  return CoreError(kind_, secrets.mask(text_));
}

// For example, invalid_input("x") renders "invalid request: x", while timeout() renders "request
// timed out" and never shows any text.
void CoreError::fmt(std::string& sink) const {
  const VariantText& v = variant_of(kind_);
  sink.append(v.prefix);
  if (v.has_text) sink.append(text_);
}

std::string CoreError::to_string() const {
  std::string out;
  fmt(out);
  return out;
}

std::string_view CoreError::wire_code() const noexcept { return variant_of(kind_).wire_code; }

}  // namespace orvo
