#pragma once

#include <string>

#include "protocol/core_error.hpp"
#include "protocol/protocol.hpp"
#include "protocol/secrets.hpp"

namespace orvo {

// The error Response for a CoreError that ends a request: the wire code of its
// variant and its whole message masked with redact, the request's own secrets
// by value first.
Response error_response(std::string id, const CoreError& error, const RequestSecrets& secrets);

}  // namespace orvo
