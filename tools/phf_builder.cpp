#include "tools/phf_builder.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "platform/assets/perfect_hash.h"

namespace plovix::tools {
namespace {

// Average keys per displacement pair.
constexpr std::size_t bucket_load = 5;
constexpr int max_hash_keys = 128;

std::uint64_t next_key(std::uint64_t& state) {  // splitmix64
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PerfectHashLayout> try_build(std::span<const std::string> keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = (n + bucket_load - 1) / bucket_load;

  std::vector<assets::HashParts> hashes;
  hashes.reserve(n);
  for (const std::string& key : keys) hashes.push_back(assets::hash_parts(key, hash_key));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);

  // Place the largest buckets first, while the table is still empty.
  std::vector<std::size_t> bucket_order(bucket_count);
  std::iota(bucket_order.begin(), bucket_order.end(), std::size_t{0});
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr std::size_t empty = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> slots(n, empty);
  std::vector<std::uint64_t> tried(n, 0);  // generation of the attempt that took a slot
  std::uint64_t generation = 0;
  std::vector<std::pair<std::size_t, std::size_t>> placed;  // (slot, key)

  PerfectHashLayout layout{hash_key, std::vector<std::pair<std::uint32_t, std::uint32_t>>(bucket_count), {}};
  const auto n32 = static_cast<std::uint32_t>(n);

  for (std::size_t b : bucket_order) {
    const std::vector<std::size_t>& bucket = buckets[b];
    if (bucket.empty()) break;  // sorted by size: the rest are empty and keep (0, 0)
    bool found = false;
    for (std::uint32_t d1 = 0; d1 < n32 && !found; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n32 && !found; ++d2) {
        ++generation;
        placed.clear();
        bool fits = true;
        for (std::size_t key : bucket) {
          const std::size_t slot = assets::displaced(hashes[key], d1, d2) % n32;
          if (slots[slot] != empty || tried[slot] == generation) {
            fits = false;
            break;
          }
          tried[slot] = generation;
          placed.emplace_back(slot, key);
        }
        if (!fits) continue;
        for (const auto& [slot, key] : placed) slots[slot] = key;
        layout.displacements[b] = {d1, d2};
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  layout.order = std::move(slots);
  return layout;
}

}  // namespace

Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys, std::uint64_t hash_key) {
  if (keys.size() >= std::numeric_limits<std::uint32_t>::max()) return make_error("too many keys");
  std::unordered_set<std::string_view> seen;
  for (const std::string& key : keys) {
    if (!seen.insert(key).second) return make_error("duplicate key " + key);
  }
  if (keys.empty()) return PerfectHashLayout{hash_key, {}, {}};

  std::uint64_t state = hash_key;
  std::uint64_t candidate = hash_key;
  for (int attempt = 0; attempt < max_hash_keys; ++attempt) {
    if (auto layout = try_build(keys, candidate)) return std::move(*layout);
    candidate = next_key(state);
  }
  return make_error("no perfect hash found for " + std::to_string(keys.size()) + " keys");
}

}  // namespace plovix::tools
