// The 16-byte scans against plain byte loops: a slip in a scan breaks rare addresses only.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "platform/url/encode.h"
#include "platform/url/scan.h"

namespace plovix::url::detail {
namespace {

TEST(UrlScan, LowerCasingMatchesByteLoopForEveryByteAndPosition) {
  for (int b = 0; b < 256; ++b) {
    for (int n = 1; n < 20; ++n) {
      for (int pos = 0; pos < n; ++pos) {
        std::string s(n, 'Q');
        s[pos] = static_cast<char>(b);
        std::string t = s;
        ascii_lower_in_place(t.data(), t.size());
        for (int k = 0; k < n; ++k) ASSERT_EQ(t[k], ascii_lower(s[k])) << "byte " << b << " at " << pos << " of " << n;
      }
    }
  }
}

TEST(UrlScan, HostMarksCoverForbiddenHostBytes) {
  const std::string_view forbidden_ascii = "#%/:<>?@[\\]^|";
  for (int b = 0; b < 256; ++b) {
    const bool forbidden = b <= 0x20 || b >= 0x7f || forbidden_ascii.find(static_cast<char>(b)) != std::string_view::npos;
    // ';' and '=' only send a host down the slow path.
    const bool expected = forbidden || b == ';' || b == '=';
    EXPECT_EQ(HostMarks::byte(static_cast<unsigned char>(b)), expected) << "byte " << b;
  }
}

TEST(UrlScan, ScansMatchByteLoopsOnRandomText) {
  std::mt19937 rng(1);
  const std::string_view alphabet = ";=~!aZ/./%/?#\\\"<>^`{}|:@[] \t\x7f\x80\xff.%Aa0";
  for (int iter = 0; iter < 300000; ++iter) {
    const std::size_t n = rng() % 40;
    std::string s;
    for (std::size_t k = 0; k < n; ++k) {
      s += (rng() % 3 == 0) ? alphabet[rng() % alphabet.size()] : static_cast<char>('a' + rng() % 26);
    }
    const std::size_t from = n ? rng() % (n + 1) : 0;

    std::size_t ref = from;
    while (ref < s.size() && !is_attention_byte<'/', '?', '#', '\\', '@', ':', '['>(static_cast<unsigned char>(s[ref]))) ++ref;
    ASSERT_EQ((find_attention<'/', '?', '#', '\\', '@', ':', '['>(s.data(), from, s.size())), ref) << s << " from " << from;

    std::size_t host_ref = from;
    while (host_ref < s.size() && !HostMarks::byte(static_cast<unsigned char>(s[host_ref]))) ++host_ref;
    ASSERT_EQ(find_marked<HostMarks>(s.data(), from, s.size()), host_ref) << s << " from " << from;

    // A plain path ends at the first byte needing attention, unless a segment may be a dot segment.
    std::size_t path_ref = plain_path_npos;
    bool segment_start = true;
    for (std::size_t i = from;; ++i) {
      if (i == s.size()) { path_ref = i; break; }
      const auto c = static_cast<unsigned char>(s[i]);
      if (is_attention_byte<'"', '#', '<', '>', '?', '^', '`', '{', '}', '\\'>(c)) { path_ref = i; break; }
      if (segment_start && (c == '.' || c == '%')) { path_ref = plain_path_npos; break; }
      segment_start = c == '/';
    }
    ASSERT_EQ(find_plain_path_end(s.data(), from, s.size()), path_ref) << s << " from " << from;
  }
}

}  // namespace
}  // namespace plovix::url::detail
