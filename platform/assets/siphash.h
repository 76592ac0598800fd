// SipHash-1-3 with 64-bit and 128-bit output, keyed by two 64-bit words.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace plovix::assets {

struct SipHash128 {
  std::uint64_t first = 0;   // the word produced first, bytes 0..7 of the output
  std::uint64_t second = 0;  // bytes 8..15 of the output
};

std::uint64_t siphash13_64(std::span<const std::uint8_t> message, std::uint64_t k0, std::uint64_t k1);
SipHash128 siphash13_128(std::span<const std::uint8_t> message, std::uint64_t k0, std::uint64_t k1);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace plovix::assets
