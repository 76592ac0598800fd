/*
 * Checks siphash13_64 and siphash13_128 against fixed expected outputs for one key and for
 * messages of chosen lengths, each message built by ramp. The key words k0 and k1 are the key
 * bytes 00..0f read as two little-endian 64-bit words, so byte 00 is the low byte of k0.
 */
#include "platform/assets/siphash.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace plovix::assets {
namespace {

// The reference vectors: key 00 01 .. 0f, message 00 01 .. (len-1).
constexpr std::uint64_t k0 = 0x0706050403020100ULL;
constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;

// Builds a message of len bytes whose byte i holds i, so ramp(3) is 00 01 02 and ramp(0) is empty;
// lengths above 256 would wrap the byte values.
std::vector<std::uint8_t> ramp(std::size_t len) {
  std::vector<std::uint8_t> m(len);
  for (std::size_t i = 0; i < len; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

TEST(SipHash13, Matches64BitReferenceVectors) {
  // Lengths around the 8-byte block boundary and the longest of the table.
  const struct {
    std::size_t len;
    std::uint64_t expected;
  } cases[] = {
      {0, 0xabac0158050fc4dcULL},  {1, 0xc9f49bf37d57ca93ULL},  {2, 0x82cb9b024dc7d44dULL},
      {7, 0xd3927d989bb11140ULL},  {8, 0x369095118d299a8eULL},  {9, 0x25a48eb36c063de4ULL},
      {15, 0xd320d86d2a519956ULL}, {16, 0xcc4fdd1a7d908b66ULL}, {63, 0x9d199062b7bbb3a8ULL},
  };
  for (const auto& c : cases) {
    // The length is streamed into the failure text so a failing case names itself, and EXPECT_EQ
    // lets the loop go on to the remaining lengths.
    EXPECT_EQ(siphash13_64(ramp(c.len), k0, k1), c.expected) << "length " << c.len;
  }
}

TEST(SipHash13, Matches128BitReferenceVectors) {
  // first = output bytes 0..7, second = bytes 8..15, each read little-endian.
  const struct {
    std::size_t len;
    std::uint64_t first, second;
  } cases[] = {
      {0, 0xbea58827b2bc7ee7ULL, 0x013030dd6adb62fdULL},  {1, 0xa8edd36004376ffcULL, 0x63f02f2bcc73055eULL},
      {7, 0xc3e0aaf223b98410ULL, 0x77ab4808c82e2fa6ULL},  {8, 0xb4dae3d5e1fe12aaULL, 0x99c7f935ab164f72ULL},
      {9, 0x9439f32c04b8dd81ULL, 0x427c1394000e72f4ULL},  {15, 0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL},
      {16, 0xeb8e511557d9a8d0ULL, 0x93179e3df8b013b5ULL}, {17, 0x8d66bb3ff9264123ULL, 0xecf7bdfee8125197ULL},
      {31, 0x8b853c5b1c96ea42ULL, 0x1090a7df50e5c317ULL}, {63, 0x6f42fe4ee300584cULL, 0xad6052a70a6b9f07ULL},
  };
  for (const auto& c : cases) {
    const SipHash128 h = siphash13_128(ramp(c.len), k0, k1);
    EXPECT_EQ(h.first, c.first) << "length " << c.len;
    EXPECT_EQ(h.second, c.second) << "length " << c.len;
  }
}

}  // namespace
}  // namespace plovix::assets
