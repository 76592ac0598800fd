/*
 * Derives a key's three 32-bit hash parts from SipHash-1-3-128 keyed with 0 and the map's key: g
 * and f1 are the high and low halves of the first word, f2 the low half of the second.
 */
#include "platform/assets/perfect_hash.h"

#include "platform/assets/siphash.h"

namespace plovix::assets {

HashParts hash_parts(std::string_view key, std::uint64_t hash_key) {
  const SipHash128 h = siphash13_128(as_bytes(key), 0, hash_key);
  return HashParts{static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
                   static_cast<std::uint32_t>(h.second)};
}

}  // namespace plovix::assets
