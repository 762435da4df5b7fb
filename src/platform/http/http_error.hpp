#pragma once
// An error reported by the HTTP client: a short text that never holds the
// request URL or a credential, and whether it was a time-out.

#include <string>

namespace orvo::http {

struct HttpError {
  std::string text;
  bool timeout = false;
};

}  // namespace orvo::http
