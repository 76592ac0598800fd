/*
 * Tests the window-icon readers: read_window_icon takes PNG bytes and reports their width and
 * height, select_window_icon picks one of several images for a reported size, and the embedded set
 * and default icon are checked against the icon files. Synthetic images from png_header carry only
 * the signature and the IHDR fields, which the selection test shows is enough for read_window_icon
 * to accept them.
 */
#include "platform/assets/window_icon.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace plovix::assets {
namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Signature and IHDR of a PNG of the given size, depth and colour type (enough for the header check).
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h, std::uint8_t depth = 8, std::uint8_t colour = 6) {
  // After the 8-byte signature come the big-endian IHDR length 13 and the chunk type; the width
  // and height are appended next.
  std::vector<std::uint8_t> p = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h}) {
    // Writes each value high byte first, so 256 becomes 00 00 01 00.
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Depth and colour type, then compression, filter and interlace as zero; no CRC follows, so the
  // result is 29 bytes long.
  p.insert(p.end(), {depth, colour, 0, 0, 0});
  return p;
}

TEST(WindowIcon, EmbedsTheSixSizesAsRgbaPngs) {
  const auto pngs = embedded_window_icon_pngs();
  std::vector<int> sizes;
  for (const auto png : pngs) {
    const auto icon = read_window_icon(png);
    ASSERT_TRUE(icon.has_value()) << "embedded image is not a 32-bit PNG";
    EXPECT_EQ(icon->width, icon->height);
    sizes.push_back(icon->width);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(WindowIcon, DefaultIsTheThirtyTwoPixelImage) {
  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  EXPECT_EQ(std::vector<std::uint8_t>(icon->png.begin(), icon->png.end()), read_file(PLOVIX_ICONS_DIR "/32x32.png"));
}

TEST(WindowIcon, SelectsExactThenNextLargerThenLargest) {
  const auto i16 = png_header(16, 16), i32 = png_header(32, 32), i48 = png_header(48, 48), i256 = png_header(256, 256);
  // The spans only view the vectors above, which stay alive for the whole test.
  const std::span<const std::uint8_t> all[] = {i16, i32, i48, i256};
  const struct {
    int w, h, expected;
  } cases[] = {
      {0, 0, 32},     {-5, 0, 32},  // no metric: 32
      {48, 48, 48},   {16, 16, 16},    {20, 20, 32},  // between sizes: the next larger one
      {33, 33, 48},   {512, 512, 256},  // beyond every size: the largest
  };
  for (const auto& c : cases) {
    const auto icon = select_window_icon(all, c.w, c.h);
    ASSERT_TRUE(icon.has_value()) << c.w;
    EXPECT_EQ(icon->width, c.expected) << "reported " << c.w << "x" << c.h;
  }
}

TEST(WindowIcon, UnreadableImagesAreSkippedAndNoImageGivesNothing) {
  const auto good = png_header(48, 48);
  // Dropping 3 of the 29 bytes keeps depth and colour type but cuts off compression, filter and
  // interlace.
  const auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 3);
  const auto palette = png_header(32, 32, 8, 3);
  const auto deep = png_header(32, 32, 16, 6);
  const auto rgb = png_header(32, 32, 8, 2);
  auto not_png = png_header(32, 32);
  // Index 1 is the P of the signature, so only the signature is wrong.
  not_png[1] = 'J';
  auto zero = png_header(0, 32);

  const std::vector<std::uint8_t>* bad[] = {&truncated, &palette, &deep, &rgb, &not_png, &zero};
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    EXPECT_FALSE(read_window_icon(*bad[i]).has_value()) << "case " << i;
  }
  const std::span<const std::uint8_t> mixed[] = {palette, not_png, good, deep};
  const auto icon = select_window_icon(mixed, 32, 32);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 48) << "the only readable image";

  const std::span<const std::uint8_t> only_bad[] = {palette, truncated};
  EXPECT_FALSE(select_window_icon(only_bad, 32, 32).has_value());
  EXPECT_FALSE(select_window_icon({}, 32, 32).has_value());
}

}  // namespace
}  // namespace plovix::assets
