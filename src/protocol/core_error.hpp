#pragma once
// The program's single error type.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/expected.hpp"
#include "platform/http/http_error.hpp"
#include "protocol/secrets.hpp"

namespace orvo {

class CoreError {
 public:
  enum class Kind : std::uint8_t {
    InvalidInput,
    AuthenticationFailed,
    NetworkFailed,
    Timeout,
    RateLimited,
    ServiceUnavailable,
    InvalidResponse,
    Unsupported,
    OutsideOrigin,
  };

  static CoreError invalid_input(std::string text) { return {Kind::InvalidInput, std::move(text)}; }
  static CoreError authentication_failed(std::string text) {
    return {Kind::AuthenticationFailed, std::move(text)};
  }
  static CoreError network_failed(std::string text) { return {Kind::NetworkFailed, std::move(text)}; }
  static CoreError timeout() { return {Kind::Timeout, {}}; }
  static CoreError rate_limited() { return {Kind::RateLimited, {}}; }
  static CoreError service_unavailable() { return {Kind::ServiceUnavailable, {}}; }
  static CoreError invalid_response(std::string text) {
    return {Kind::InvalidResponse, std::move(text)};
  }
  static CoreError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
  static CoreError outside_origin() { return {Kind::OutsideOrigin, {}}; }

  // A time-out of the HTTP client becomes Timeout; anything else NetworkFailed
  // with the client's (URL-free) text, masked with redact.
  static CoreError from_http_error(const http::HttpError& error);

  // The same error with the request's secrets masked in its text.
  CoreError masked(const RequestSecrets& secrets) const;

  Kind kind() const noexcept { return kind_; }
  // The variant's text; empty for the variants that carry none.
  const std::string& text() const noexcept { return text_; }

  // Appends the variant's message to `sink`.
  void fmt(std::string& sink) const;
  std::string to_string() const;
  std::string_view wire_code() const noexcept;

  bool operator==(const CoreError&) const = default;

 private:
  CoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

template <class T>
using Result = Expected<T, CoreError>;

}  // namespace orvo
