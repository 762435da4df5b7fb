// Arbitrary LMS texts masked with arbitrary secrets: every decoding of the
// text (percent escapes, JSON escapes, surrogate pairs) stays within its
// bounds, and a text is masked the same however many secrets repeat.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/invariant.hpp"
#include "protocol/redact.hpp"
#include "protocol/secrets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte gives the secret's length; the secret follows, then the text.
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t secret_size = std::min<std::size_t>(data[0] % 32, input.size());
  const std::string_view secret = input.substr(0, secret_size);
  const std::string_view text = input.substr(secret_size);

  const orvo::RequestSecrets once{secret};
  const orvo::RequestSecrets twice{secret, secret};
  const std::string masked = once.mask(text);
  if (masked != twice.mask(text)) orvo::invariant_failure("a repeated secret masks alike");
  (void)orvo::redact(text, once);
  return 0;
}
