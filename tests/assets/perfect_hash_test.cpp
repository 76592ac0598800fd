#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/assets/assets.h"
#include "platform/assets/perfect_hash.h"
#include "tools/phf_builder.h"

namespace plovix::assets {
namespace {

constexpr std::uint64_t asset_hash_key = 0xE207DE9EB6020399ULL;

// A map over `keys` laid out by the generator; values hold the key's index as one byte pair.
struct BuiltMap {
  std::vector<std::string> keys;
  tools::PerfectHashLayout layout;
  std::vector<MapEntry> entries;
  std::vector<std::vector<std::uint8_t>> values;

  explicit BuiltMap(std::vector<std::string> k) : keys(std::move(k)) {
    auto built = tools::build_perfect_hash(keys, asset_hash_key);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().text);
    if (!built) return;
    layout = std::move(*built);
    values.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) values[i] = {std::uint8_t(i >> 8), std::uint8_t(i)};
    for (std::size_t index : layout.order) entries.push_back({keys[index], values[index]});
  }

  PerfectHashMap map() const { return {layout.hash_key, layout.displacements, entries}; }
};

std::vector<std::string> path_keys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
  return keys;
}

TEST(PerfectHashBuilder, EveryKeyIsFoundAtItsOwnEntryForManySizes) {
  // Small sizes put several keys into one displacement bucket over very few slots, where
  // collisions are likely; the large one checks the layout at scale.
  for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 11u, 64u, 257u, 4000u}) {
    BuiltMap built(path_keys(n));
    ASSERT_EQ(built.layout.order.size(), n);
    EXPECT_EQ(std::set<std::size_t>(built.layout.order.begin(), built.layout.order.end()).size(), n)
        << "every key stored exactly once";
    const PerfectHashMap map = built.map();
    for (std::size_t i = 0; i < n; ++i) {
      const MapEntry* e = map.find(built.keys[i]);
      ASSERT_NE(e, nullptr) << built.keys[i] << " among " << n;
      EXPECT_EQ(e->key, built.keys[i]);
      EXPECT_EQ(e->value.data(), built.values[i].data()) << "found the value of another key";
    }
  }
}

TEST(PerfectHashBuilder, NonKeysAreAbsent) {
  BuiltMap built(path_keys(3000));
  const PerfectHashMap map = built.map();
  int found = 0;
  for (std::size_t i = 0; i < 3000; ++i) {
    // Near misses: a prefix, a suffix, other case, other numbers.
    for (const std::string& probe : {built.keys[i] + "x", built.keys[i].substr(1), "/ASSETS" + built.keys[i].substr(7),
                                     "/assets/chunk-" + std::to_string(i * 7919 + 1) + ".js"}) {
      if (map.find(probe) != nullptr) ++found;
    }
  }
  EXPECT_EQ(found, 0);
  EXPECT_EQ(map.find(""), nullptr);
}

TEST(PerfectHashBuilder, OneKeyUsesTheHashKeyAndOneZeroPair) {
  BuiltMap built({"/index.html"});
  EXPECT_EQ(built.layout.hash_key, asset_hash_key);
  ASSERT_EQ(built.layout.displacements.size(), 1u);
  EXPECT_EQ(built.layout.displacements[0], (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

TEST(PerfectHashBuilder, MovesToAnotherHashKeyWhenNoDisplacementFits) {
  // Two keys whose hashes agree modulo 2 collide for every displacement pair; about a quarter of
  // all pairs do, so a few tries find one.
  bool moved = false;
  for (int i = 0; i < 200 && !moved; ++i) {
    BuiltMap built({"/a", "/b" + std::to_string(i)});
    if (built.layout.hash_key == asset_hash_key) continue;
    moved = true;
    const PerfectHashMap map = built.map();
    EXPECT_NE(map.find(built.keys[0]), nullptr);
    EXPECT_NE(map.find(built.keys[1]), nullptr);
  }
  EXPECT_TRUE(moved) << "no key pair needed another hash key";
}

TEST(PerfectHashBuilder, NoKeysGiveAnEmptyMapAndDuplicatesAreRefused) {
  const auto empty = tools::build_perfect_hash({}, asset_hash_key);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->displacements.empty());
  EXPECT_TRUE(empty->order.empty());

  const std::vector<std::string> twice = {"/a", "/b", "/a"};
  const auto dup = tools::build_perfect_hash(twice, asset_hash_key);
  ASSERT_FALSE(dup.has_value());
  EXPECT_NE(dup.error().text.find("/a"), std::string::npos);
}

TEST(PerfectHashLookup, IndexArithmeticWrapsInThirtyTwoBits) {
  // Entry count 3 does not divide 2^32, so an index computed in wider arithmetic lands elsewhere.
  const std::vector<std::string> keys = {"/index.html", "/app.js", "/style.css"};
  const std::uint8_t value[] = {1};
  for (const std::pair<std::uint32_t, std::uint32_t>& d :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {0xffffffff, 7}, {0x9e3779b9, 0xfffffff0}}) {
    const std::pair<std::uint32_t, std::uint32_t> displacements[] = {d};
    for (const std::string& key : keys) {
      const HashParts h = hash_parts(key, asset_hash_key);
      const std::uint64_t wide = std::uint64_t{h.f2} + d.second + std::uint64_t{h.f1} * d.first;
      const std::size_t slot = static_cast<std::uint32_t>(wide) % 3;
      // Put the key only in the slot the wrapped formula names; the other slots hold other keys.
      std::vector<MapEntry> entries(3, MapEntry{"/elsewhere", value});
      entries[slot] = MapEntry{key, value};
      const PerfectHashMap map{asset_hash_key, displacements, entries};
      EXPECT_NE(map.find(key), nullptr) << key << " with d=(" << d.first << ", " << d.second << ")";
    }
  }
}

TEST(PerfectHashLookup, OnlyTheComputedEntryIsCompared) {
  BuiltMap built(path_keys(2));
  std::vector<MapEntry> swapped = {built.entries[1], built.entries[0]};
  const PerfectHashMap map{built.layout.hash_key, built.layout.displacements, swapped};
  EXPECT_EQ(map.find(built.keys[0]), nullptr);
  EXPECT_EQ(map.find(built.keys[1]), nullptr);

  // Without displacements nothing is present, whatever the entries hold.
  const PerfectHashMap no_pairs{built.layout.hash_key, {}, built.entries};
  EXPECT_EQ(no_pairs.find(built.keys[0]), nullptr);
}

}  // namespace
}  // namespace plovix::assets
