// The hash-and-displace scheme shared by the map lookup and the build-time generator.
#pragma once

#include <cstdint>
#include <string_view>

namespace plovix::assets {

// The three 32-bit parts of a key's SipHash-1-3 (128-bit) under the map's hash key.
struct HashParts {
  std::uint32_t g = 0;   // picks the displacement pair
  std::uint32_t f1 = 0;  // multiplied by the first displacement
  std::uint32_t f2 = 0;  // offset by the second displacement
};

HashParts hash_parts(std::string_view key, std::uint64_t hash_key);

// Slot before reduction modulo the entry count; wraps in 32 bits on purpose.
constexpr std::uint32_t displaced(const HashParts& h, std::uint32_t d1, std::uint32_t d2) {
  return h.f2 + d2 + h.f1 * d1;
}

}  // namespace plovix::assets
