#pragma once
// The refusal of a response larger than MAX_MESSAGE_BYTES. Its text carries
// nothing of the request, so it is sent as it is, unmasked, whether the
// request handler measured the result or a view saw beforehand that its
// result could not fit.

#include <string>

#include "protocol/core_error.hpp"
#include "protocol/protocol.hpp"

namespace orvo {

inline CoreError response_limit_error() {
  return CoreError::invalid_response("response exceeds " + std::to_string(MAX_MESSAGE_BYTES) + " byte limit");
}

}  // namespace orvo
