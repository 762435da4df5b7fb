#pragma once

#include <string>

#include "service/core_error.hpp"
#include "service/protocol.hpp"

namespace orvo {

// The error Response for a CoreError that ends a request: the wire code of its
// variant and its whole message masked with redact.
Response error_response(std::string id, const CoreError& error);

}  // namespace orvo
