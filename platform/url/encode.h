// Percent-encode sets and helpers shared by the address parser and the host parser.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url/scan.h"

namespace plovix::url::detail {

// Each set is one bit; a byte belongs to a set when its table entry has that bit.
// Bytes from 0x80 up belong to every set: they are parts of UTF-8 sequences.
enum EncodeSet : std::uint8_t {
  c0_control_set = 1,
  fragment_set = 2,
  query_set = 4,
  special_query_set = 8,
  path_set = 16,
  userinfo_set = 32,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= sets;
  };
  constexpr std::uint8_t all = 63;
  for (int b = 0; b < 0x20; ++b) t[b] = all;
  for (int b = 0x7f; b < 0x100; ++b) t[b] = all;
  constexpr std::uint8_t from_query = query_set | special_query_set | path_set | userinfo_set;
  add(" \"<>", fragment_set | from_query);
  add("`", fragment_set | path_set | userinfo_set);
  add("#", from_query);
  add("'", special_query_set);
  add("?^{}", path_set | userinfo_set);
  add("/:;=@[\\]|", userinfo_set);
  return t;
}

inline constexpr std::array<std::uint8_t, 256> encode_table = make_encode_table();

// For the path state's scan: the path set plus the bytes that end a segment.
inline constexpr std::uint8_t path_stop = 64;          // "/", "?", "#"
inline constexpr std::uint8_t special_path_stop = 128;  // the same and "\"
constexpr std::array<std::uint8_t, 256> make_path_table() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = make_encode_table()[b] & path_set;
  for (char ch : {'/', '?', '#'}) t[static_cast<unsigned char>(ch)] |= path_stop | special_path_stop;
  t['\\'] |= special_path_stop;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> path_table = make_path_table();

inline bool in_set(unsigned char b, EncodeSet set) { return (encode_table[b] & set) != 0; }

inline void append_percent_encoded_byte(std::string& out, unsigned char b) {
  constexpr char hex[] = "0123456789ABCDEF";
  const char triple[3] = {'%', hex[b >> 4], hex[b & 15]};
  out.append(triple, 3);
}

// Index of the next byte of `text` from `from` that may be in `set`; every byte skipped is
// certainly not in it.
inline std::size_t next_candidate(std::string_view text, std::size_t from, EncodeSet set) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  switch (set) {
    case c0_control_set: return find_attention<>(data, from, size);
    case fragment_set: return find_attention<'"', '<', '>', '`'>(data, from, size);
    case query_set: return find_attention<'"', '#', '<', '>'>(data, from, size);
    case special_query_set: return find_attention<'"', '#', '<', '>', '\''>(data, from, size);
    default: break;
  }
  std::size_t i = from;
  while (i < size && !in_set(static_cast<unsigned char>(data[i]), set)) ++i;
  return i;
}

// Appends `text` (valid UTF-8) with every byte of `set` percent-encoded.
inline void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  std::size_t run = 0;  // start of the pending run of bytes that need no encoding
  for (std::size_t i = next_candidate(text, 0, set); i < text.size();
       i = next_candidate(text, i + 1, set)) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (in_set(b, set)) {
      out.append(text.data() + run, i - run);
      append_percent_encoded_byte(out, b);
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
}

inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
inline char ascii_lower(char c) {
  const auto b = static_cast<unsigned char>(c);
  return static_cast<char>(b + (static_cast<unsigned>(b - 'A') < 26u ? 32 : 0));
}

}  // namespace plovix::url::detail
