/*
 * Turns a CoreError into a Response that carries the kind's wire code and its formatted message,
 * masked by value and by credential word.
 */
#include "service/error_response.hpp"

#include "protocol/redact.hpp"

namespace orvo {

Response error_response(std::string id, const CoreError& error, const RequestSecrets& secrets) {
  Response response;
  response.id = std::move(id);
  response.error = ErrorEnvelope{error.wire_code(), redact(error.to_string(), secrets)};
  return response;
}

}  // namespace orvo
