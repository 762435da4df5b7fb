#pragma once
// The secrets of one request: the token and password it was sent and a token
// the LMS gave it. They travel with the request down to where its error texts
// are made and are masked there by value, wherever they stand in the text.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// What every masked span becomes, here and in redact.
inline constexpr std::string_view REDACTED_MARK = "[REDACTED]";

// Secrets shorter than this are left to the credential words of redact:
// masking them would cut ordinary words apart.
inline constexpr std::size_t MIN_MASKED_SECRET_BYTES = 4;

class RequestSecrets {
 public:
  RequestSecrets() = default;
  RequestSecrets(std::initializer_list<std::string_view> secrets);

  // Adds a secret; one shorter than MIN_MASKED_SECRET_BYTES is not kept.
  void add(std::string_view secret);
  bool empty() const { return secrets_.empty(); }

  // `text` with every occurrence of each secret replaced by REDACTED_MARK,
  // whether written raw, percent-encoded (any of its bytes as %XX in either
  // letter case, a space also as "+") or escaped as in a JSON string (\uXXXX
  // included). Overlapping occurrences become one mark; occurrences inside a
  // mark already in the text are left alone, so masking twice changes nothing.
  std::string mask(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace orvo
