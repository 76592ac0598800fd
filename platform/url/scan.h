// Sixteen-byte scans for the bytes the parser has to look at one by one. Each scan is a
// prefilter: it may stop at a byte that turns out to need nothing (the caller decides with
// its table), but it never passes over one that does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace plovix::url::detail {

#ifdef __SSE2__
// Bits of the bytes outside "!".."~" (controls, space, DEL, non-ASCII) or equal to one of
// `Specials`.
template <char... Specials>
inline unsigned attention_bits(__m128i w) {
  // "!".."~" moves to -128..-35 as a signed byte; everything else lands above.
  __m128i hit = _mm_cmpgt_epi8(_mm_add_epi8(w, _mm_set1_epi8(0x5f)), _mm_set1_epi8(-35));
  ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(w, _mm_set1_epi8(Specials)))), ...);
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The `count` (< 16) bytes at `data` as a block, read without touching a byte past them: two
// overlapping eight-byte halves, or for fewer than eight the bytes over a filler that no scan
// stops at. `fold` turns the block's bits back into positions from `data`.
struct ShortBlock {
  __m128i bytes;
  unsigned high_shift;  // position of the block's ninth byte
  unsigned fold(unsigned bits) const { return (bits & 0xffu) | ((bits >> 8) << high_shift); }
};
inline ShortBlock load_short(const char* data, std::size_t count) {
  std::uint64_t low = 0x6161616161616161u, high = low;
  if (count >= 8) {
    std::memcpy(&low, data, 8);
    std::memcpy(&high, data + count - 8, 8);
    return {_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)),
            static_cast<unsigned>(count - 8)};
  }
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned shift = 8 * static_cast<unsigned>(k);
    low = (low & ~(std::uint64_t{0xff} << shift)) |
          (std::uint64_t{static_cast<unsigned char>(data[k])} << shift);
  }
  return {_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)), 8};
}
#endif

template <char... Specials>
inline bool is_attention_byte(unsigned char b) {
  return b <= 0x20 || b >= 0x7f || ((b == static_cast<unsigned char>(Specials)) || ...);
}

#ifdef __SSE2__
// Bits of the bytes within [First, Last].
template <char First, char Last>
inline __m128i in_range(__m128i w) {
  // The range moves to the bottom of the signed bytes.
  const __m128i moved = _mm_add_epi8(w, _mm_set1_epi8(static_cast<char>(0x80 - First)));
  return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + (Last - First) + 1)));
}
#endif

// What find_marked looks for: the bytes `attention_bits<Specials...>` marks.
template <char... Specials>
struct AttentionMarks {
#ifdef __SSE2__
  static unsigned bits(__m128i w) { return attention_bits<Specials...>(w); }
#endif
  static bool byte(unsigned char b) { return is_attention_byte<Specials...>(b); }
};

// Bytes that stop a host from being taken as it is: the forbidden domain code points and
// non-ASCII, and ";" and "=" with them because ranges are cheaper to test.
struct HostMarks {
#ifdef __SSE2__
  static unsigned bits(__m128i w) {
    __m128i hit = _mm_cmpgt_epi8(_mm_add_epi8(w, _mm_set1_epi8(0x5f)), _mm_set1_epi8(-35));
    hit = _mm_or_si128(hit, _mm_or_si128(in_range<':', '@'>(w), in_range<'[', '^'>(w)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('#')),
                                         _mm_cmpeq_epi8(w, _mm_set1_epi8('%'))));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('/')),
                                         _mm_cmpeq_epi8(w, _mm_set1_epi8('|'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
#endif
  static bool byte(unsigned char b) {
    return is_attention_byte<'#', '%', '/', '|'>(b) || (b >= ':' && b <= '@') ||
           (b >= '[' && b <= '^');
  }
};

// Index of the first byte of [from, size) that `Marks` marks; size if none. The bytes
// [data, data + size) must be readable.
template <typename Marks>
inline std::size_t find_marked(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
#ifdef __SSE2__
  for (; i + 16 <= size; i += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    if (const unsigned bits = Marks::bits(w)) {
      return i + static_cast<std::size_t>(__builtin_ctz(bits));
    }
  }
  if (i < size) {
    // The last bytes: one block ending at `size`, overlapping bytes already looked at.
    const std::size_t count = size - i;
    unsigned bits;
    if (size >= 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 16));
      bits = Marks::bits(w) >> (16 - count);
    } else {
      const ShortBlock block = load_short(data + i, count);
      bits = block.fold(Marks::bits(block.bytes));
    }
    return bits != 0 ? i + static_cast<std::size_t>(__builtin_ctz(bits)) : size;
  }
  return size;
#else
  while (i < size && !Marks::byte(static_cast<unsigned char>(data[i]))) ++i;
  return i;
#endif
}

template <char... Specials>
inline std::size_t find_attention(const char* data, std::size_t from, std::size_t size) {
  return find_marked<AttentionMarks<Specials...>>(data, from, size);
}

// For a special address's path from `from`, where a segment starts: the index of the first
// byte that is in the path percent-encode set or is "\" (size if none), or plain_path_npos
// when a segment before that byte starts with "." or "%" and so may be a dot segment.
inline constexpr std::size_t plain_path_npos = SIZE_MAX;
inline std::size_t find_plain_path_end(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
#ifdef __SSE2__
  const __m128i slash = _mm_set1_epi8('/'), dot = _mm_set1_epi8('.'), percent = _mm_set1_epi8('%');
  struct Bits {
    unsigned stop, slashes, dots;
  };
  const auto classify = [&](__m128i w) {
    return Bits{attention_bits<'"', '#', '<', '>', '?', '^', '`', '{', '}', '\\'>(w),
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, slash))),
                static_cast<unsigned>(_mm_movemask_epi8(
                    _mm_or_si128(_mm_cmpeq_epi8(w, dot), _mm_cmpeq_epi8(w, percent))))};
  };
  // Whether a segment starting before the first stop starts with "." or "%".
  const auto dot_segment = [](const Bits& b, unsigned carry) {
    const unsigned before_stop = b.stop != 0 ? (b.stop & (0u - b.stop)) - 1 : 0xffffu;
    return (((b.slashes << 1) | carry) & b.dots & before_stop) != 0;
  };
  unsigned carry = 1;  // a segment starts at `from`
  for (; i + 16 <= size; i += 16) {
    const Bits b = classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
    if (dot_segment(b, carry)) return plain_path_npos;
    if (b.stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(b.stop));
    carry = (b.slashes >> 15) & 1;
  }
  if (i == size) return size;
  const std::size_t count = size - i;
  Bits b;
  if (size >= 16) {
    // One block ending at `size`, its bits moved down to start at i.
    b = classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 16)));
    const unsigned shift = static_cast<unsigned>(16 - count);
    b = {b.stop >> shift, b.slashes >> shift, b.dots >> shift};
  } else {
    const ShortBlock block = load_short(data + i, count);
    b = classify(block.bytes);
    b = {block.fold(b.stop), block.fold(b.slashes), block.fold(b.dots)};
  }
  if (dot_segment(b, carry)) return plain_path_npos;
  return b.stop != 0 ? i + static_cast<std::size_t>(__builtin_ctz(b.stop)) : size;
#else
  bool segment_start = true;
  for (; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (is_attention_byte<'"', '#', '<', '>', '?', '^', '`', '{', '}', '\\'>(b)) return i;
    if (segment_start && (b == '.' || b == '%')) return plain_path_npos;
    segment_start = b == '/';
  }
  return size;
#endif
}

// Eight bytes with "A".."Z" lower-cased and every other byte as it was.
inline std::uint64_t ascii_lower_word(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  const std::uint64_t low7 = x & (0x7f * ones);
  // A byte's top bit after adding: at least "A", at least "[".
  const std::uint64_t from_a = low7 + (0x80 - 'A') * ones;
  const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * ones;
  const std::uint64_t upper = from_a & ~past_z & ~x & (0x80 * ones);
  return x | (upper >> 2);
}

inline void ascii_lower_8(char* at) {
  std::uint64_t x;
  std::memcpy(&x, at, 8);
  x = ascii_lower_word(x);
  std::memcpy(at, &x, 8);
}

// Lower-cases the ASCII letters of [data, data + size) in place. Short and last pieces are
// done as overlapping words: lower-casing a byte twice changes nothing.
inline void ascii_lower_in_place(char* data, std::size_t size) {
  if (size >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) ascii_lower_8(data + i);
    if (i < size) ascii_lower_8(data + size - 8);
    return;
  }
  if (size >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, data, 4);
    std::memcpy(&tail, data + size - 4, 4);
    head = static_cast<std::uint32_t>(ascii_lower_word(head));
    tail = static_cast<std::uint32_t>(ascii_lower_word(tail));
    std::memcpy(data, &head, 4);
    std::memcpy(data + size - 4, &tail, 4);
    return;
  }
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (static_cast<unsigned>(b - 'A') < 26u) data[i] = static_cast<char>(b | 0x20);
  }
}

}  // namespace plovix::url::detail
