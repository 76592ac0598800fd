// The files compiled into the program: a perfect-hash map of Brotli-compressed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovix::assets {

struct MapEntry {
  std::string_view key;
  std::span<const std::uint8_t> value;
};

// A read-only perfect-hash map over constant data.
struct PerfectHashMap {
  std::uint64_t hash_key = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const MapEntry> entries;

  const MapEntry* find(std::string_view key) const;
};

struct CspHashList {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct CspHashMap {
  std::uint64_t hash_key = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const CspHashList> entries;

  const CspHashList* find(std::string_view key) const;
};

struct EmbeddedAssetTable {
  PerfectHashMap assets;
  std::span<const std::string_view> global_csp_hashes;
  CspHashMap html_csp_hashes;

  // Decompressed bytes of the file, or nothing when absent or corrupt.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  void iterate(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& fn) const;
  std::vector<std::string_view> csp_hashes(std::string_view page_key) const;
};

// The table generated from dist/ at build time.
EmbeddedAssetTable embedded_asset_table();

// Keys tried, in order, for a request path to the program's own address.
std::vector<std::string> key_candidates(std::string_view request_path);

}  // namespace plovix::assets
