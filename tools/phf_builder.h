// Builds the layout of a perfect-hash map (hash key, displacement pairs, entry order) for a key set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/result.h"

namespace plovix::tools {

struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  // order[slot] is the index, in the input, of the key stored in entry `slot`.
  std::vector<std::size_t> order;
};

// Tries `hash_key` first; only when no displacement fits does it move on to keys derived from it.
// Fails on duplicate keys.
Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys, std::uint64_t hash_key);

}  // namespace plovix::tools
