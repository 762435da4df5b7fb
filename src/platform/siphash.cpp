/*
 * Computes SipHash-1-3 of a byte string. The key is mixed into a four-word state, and each full
 * 8-byte block, read little-endian, is absorbed with one round. A final block carries the tail
 * bytes and the length. Three rounds after v2 is flipped give the 64-bit result.
 */
#include "platform/siphash.hpp"

#include <bit>
#include <cstddef>

namespace orvo {
namespace {

constexpr int COMPRESSION_ROUNDS = 1;
constexpr int FINALIZATION_ROUNDS = 3;

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t block) noexcept {
    v3 ^= block;
    for (int i = 0; i < COMPRESSION_ROUNDS; ++i) round();
    v0 ^= block;
  }
};

std::uint64_t load_le64(const char* bytes, std::size_t count) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

}  // namespace

std::uint64_t siphash13(SipHashKey key, std::string_view data) noexcept {
  // The initial state XORs each key half into two of the four fixed SipHash constants.
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
             key.k1 ^ 0x7465646279746573ULL};
  const std::size_t full = data.size() - data.size() % 8;
  for (std::size_t offset = 0; offset < full; offset += 8) s.absorb(load_le64(data.data() + offset, 8));
  // The last block: the remaining bytes, and the length's low byte on top.
  std::uint64_t last = load_le64(data.data() + full, data.size() - full);
  // Only the length's low byte goes in. An 11-byte input absorbs one full block, then bytes 8 to
  // 10 in the low three bytes with 11 in the top byte. An empty input absorbs just a zero block.
  last |= static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  s.absorb(last);
  // Per SipHash, v2 is XORed with 0xff before the finalisation rounds.
  s.v2 ^= 0xff;
  for (int i = 0; i < FINALIZATION_ROUNDS; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace orvo
