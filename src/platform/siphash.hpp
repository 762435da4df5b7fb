#pragma once
// SipHash-1-3: the SipHash construction with one compression round per message
// block and three finalisation rounds, giving a 64-bit value.

#include <cstdint>
#include <string_view>

namespace orvo {

struct SipHashKey {
  std::uint64_t k0 = 0;  // key bytes 0..7, little-endian
  std::uint64_t k1 = 0;  // key bytes 8..15, little-endian
};

std::uint64_t siphash13(SipHashKey key, std::string_view data) noexcept;

}  // namespace orvo
