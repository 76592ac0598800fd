/*
 * Implements SipHash-1-3. absorb XORs the two key words into four constants, folds each full
 * 8-byte word with one round, then folds a last word holding the leftover bytes and the length.
 * The 64-bit and 128-bit outputs differ only in the tweaks applied before absorbing and before
 * each three-round finish; the 128-bit form finishes twice, tweaking v1 between the two.
 */
#include "platform/assets/siphash.h"

#include <bit>

namespace plovix::assets {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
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

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }

  std::uint64_t finish() {
    round();  // three finalisation rounds
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Assembles up to eight bytes little-endian, so the result does not depend on the host's byte
// order; n of zero gives 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
  return word;
}

State absorb(std::span<const std::uint8_t> message, std::uint64_t k0, std::uint64_t k1, bool wide) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;
  // Rounds the length down to a multiple of eight: 13 bytes give one full word and 5 left over.
  const std::size_t full = message.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) s.compress(load_le(message.data() + i, 8));
  // The top byte holds the length modulo 256 and the fewer than eight leftover bytes fill the low
  // bytes, so an empty message still compresses one word.
  std::uint64_t last = std::uint64_t{message.size() & 0xff} << 56;
  last |= load_le(message.data() + full, message.size() - full);
  s.compress(last);
  return s;
}

}  // namespace

std::uint64_t siphash13_64(std::span<const std::uint8_t> message, std::uint64_t k0, std::uint64_t k1) {
  State s = absorb(message, k0, k1, false);
  s.v2 ^= 0xff;
  return s.finish();
}

SipHash128 siphash13_128(std::span<const std::uint8_t> message, std::uint64_t k0, std::uint64_t k1) {
  State s = absorb(message, k0, k1, true);
  SipHash128 out;
  s.v2 ^= 0xee;
  out.first = s.finish();
  s.v1 ^= 0xdd;
  out.second = s.finish();
  return out;
}

}  // namespace plovix::assets
