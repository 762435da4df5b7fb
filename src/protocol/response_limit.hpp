#pragma once
// The refusal of a result larger than MAX_MESSAGE_BYTES, whether the request
// handler measured it or a view saw beforehand that its result could not fit.

#include <string>

#include "protocol/core_error.hpp"
#include "protocol/protocol.hpp"

namespace orvo {

inline CoreError response_limit_error() {
  return CoreError::invalid_response("response exceeds " + std::to_string(MAX_MESSAGE_BYTES) + " byte limit");
}

}  // namespace orvo
