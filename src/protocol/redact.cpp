/*
 * Masks credential words by scanning a copy of the text once per needle, in the order token,
 * wstoken, password. Each pass sees the result of the previous one, so a match of an earlier
 * needle can consume a later one.
 */
#include "protocol/redact.hpp"

#include <array>

#include "platform/text/text.hpp"

namespace orvo {
namespace {

constexpr std::array<std::string_view, 3> NEEDLES = {"token", "wstoken", "password"};

bool ends_span(char c) { return c == '\n' || c == ' ' || c == '"' || c == '&'; }

// Leftmost occurrence of a needle, comparing ASCII letters case-insensitively.
std::size_t find_folded(std::string_view text, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (text::starts_with_ignoring_ascii_case(text.substr(i), needle)) return i;
  return std::string_view::npos;
}

}  // namespace

std::string redact(std::string_view text) {
  std::string out(text);
  for (std::string_view needle : NEEDLES) {
    std::size_t start = find_folded(out, needle);
    if (start == std::string_view::npos) continue;
    std::size_t end = start;
    while (end < out.size() && !ends_span(out[end])) ++end;
    // For "wstoken=abc&x=1", the token pass finds "token" at 2 and yields "ws[REDACTED]&x=1", so
    // the wstoken pass then finds nothing.
    out.replace(start, end - start, REDACTED_MARK);
  }
  return out;
}

std::string redact(std::string_view text, const RequestSecrets& secrets) { return redact(secrets.mask(text)); }

}  // namespace orvo
