/*
 * Looks up embedded files and content-security hashes in read-only hash-and-displace tables, and
 * inflates the stored Brotli bytes on demand. A lookup hashes the key, uses one part to choose a
 * displacement pair and the other two to choose a slot, then compares the stored key, so an absent
 * key yields null rather than a wrong entry. EmbeddedAssetTable::get chains that lookup with
 * streaming decompression, and key_candidates turns a request path into normalised keys to try in
 * turn.
 */
#include "platform/assets/assets.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

#include "platform/assets/perfect_hash.h"

namespace plovix::assets {
namespace {

// Shared by both map types. An empty table finds nothing, and the two modulo reductions keep the
// displacement index and the slot in range whatever the hash values are.
template <class Entry>
const Entry* find_in(std::uint64_t hash_key,
                     std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements,
                     std::span<const Entry> entries, std::string_view key) {
  if (displacements.empty() || entries.empty()) return nullptr;
  const HashParts h = hash_parts(key, hash_key);
  const auto& [d1, d2] = displacements[h.g % displacements.size()];
  const Entry& entry = entries[displaced(h, d1, d2) % entries.size()];
  return entry.key == key ? &entry : nullptr;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

constexpr std::size_t window_size = 4096;

// Feeds the stored bytes to the decoder in windows of at most 4096 bytes and collects output
// through a 4096-byte buffer. Returns nothing on a decoder error, on a stream that ends early and
// on bytes left after the end of the stream.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  // The stored size is only a starting capacity; the vector grows as output arrives.
  out.reserve(stored.size());
  std::array<std::uint8_t, window_size> window;
  std::size_t consumed = 0;
  std::size_t in_left = 0;
  const std::uint8_t* in = stored.data();

  for (;;) {
    if (in_left == 0) {
      // Refill the input window from the stored bytes.
      in = stored.data() + consumed;
      // For a stored size of 10000 the windows are 4096, 4096 and 1808 bytes; on an empty input
      // the decoder is called with no bytes at all.
      in_left = std::min(window_size, stored.size() - consumed);
      consumed += in_left;
    }
    std::size_t out_left = window.size();
    std::uint8_t* next_out = window.data();
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in,
                                                                &out_left, &next_out, nullptr);
    // Output is taken before the result is examined, so neither a success nor a full buffer loses
    // any bytes.
    out.insert(out.end(), window.data(), next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored data is not what was written.
        if (in_left != 0 || consumed != stored.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The buffer was full; the next pass drains it again from the same input position.
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stored.size()) return std::nullopt;  // truncated stream
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

// Normalises a path into a key with one leading slash and no empty segments: "a//b/" becomes
// "/a/b", and an empty or all-slash path becomes "/". The loop runs while start equals the size,
// so a final segment with no slash after it is still taken.
std::string as_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  if (key.empty()) key.push_back('/');
  return key;
}

}  // namespace

const MapEntry* PerfectHashMap::find(std::string_view key) const {
  return find_in(hash_key, displacements, entries, key);
}

const CspHashList* CspHashMap::find(std::string_view key) const {
  return find_in(hash_key, displacements, entries, key);
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
  const MapEntry* entry = assets.find(key);
  if (entry == nullptr) return std::nullopt;
  return decompress(entry->value);
}

void EmbeddedAssetTable::iterate(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& fn) const {
  for (const MapEntry& entry : assets.entries) fn(entry.key, entry.value);
}

// Global hashes come first, then the page's own when its key is in the HTML map; an unknown page
// gets the global list alone.
std::vector<std::string_view> EmbeddedAssetTable::csp_hashes(std::string_view page_key) const {
  std::vector<std::string_view> hashes(global_csp_hashes.begin(), global_csp_hashes.end());
  if (const CspHashList* page = html_csp_hashes.find(page_key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

// For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html"; the last is
// the same for every path and so serves as the fallback.
std::vector<std::string> key_candidates(std::string_view request_path) {
  const std::string path(request_path);
  return {as_key(path), as_key(path + ".html"), as_key(path + "/index.html"), as_key("index.html")};
}

}  // namespace plovix::assets
