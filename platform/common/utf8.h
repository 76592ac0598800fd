// UTF-8 decoding steps shared by the text helpers and the URL parser.
#pragma once

#include <cstddef>
#include <string_view>

namespace plovix::utf8 {

// One step of decoding as the Encoding Standard does it: the length of the well-formed sequence
// at `i`, or, when ill-formed, the negated number of bytes that one U+FFFD replaces. Overlong
// forms, surrogates and code points above U+10FFFF are ill-formed.
inline int step(std::string_view in, std::size_t i) {
  const auto b = static_cast<unsigned char>(in[i]);
  if (b < 0x80) return 1;
  int needed = 0;
  unsigned lower = 0x80, upper = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) {
    needed = 1;
  } else if (b >= 0xe0 && b <= 0xef) {
    needed = 2;
    if (b == 0xe0) lower = 0xa0;
    if (b == 0xed) upper = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    needed = 3;
    if (b == 0xf0) lower = 0x90;
    if (b == 0xf4) upper = 0x8f;
  } else {
    return -1;
  }
  for (int k = 1; k <= needed; ++k) {
    // The byte that breaks a sequence is not consumed: it starts the next one.
    if (i + k >= in.size()) return -k;
    const auto c = static_cast<unsigned char>(in[i + k]);
    if (c < lower || c > upper) return -k;
    lower = 0x80;
    upper = 0xbf;
  }
  return needed + 1;
}

inline bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const int n = step(text, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace plovix::utf8
