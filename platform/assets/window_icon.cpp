/*
 * Reads the width and height from the header of embedded PNG icons and picks the one that best
 * fits a requested size. read_window_icon accepts only a PNG whose first chunk is a 13-byte IHDR
 * describing 8-bit RGBA at most 4096 pixels a side. select_window_icon prefers an exact match,
 * then the smallest image covering the request, then the largest. The default icon asks for the
 * 32-pixel fallback.
 */
#include "platform/assets/window_icon.h"

#include <algorithm>
#include <array>

namespace plovix::assets {
namespace {

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int fallback_icon_size = 32;

std::uint32_t load_be32(const std::uint8_t* p) {
  // PNG stores integers big-endian, most significant byte first.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::optional<WindowIconData> read_window_icon(std::span<const std::uint8_t> png) {
  // Signature, then the IHDR chunk: length 13, type, width, height, depth, colour type.
  constexpr std::size_t header_size = 8 + 4 + 4 + 13;
  if (png.size() < header_size || !std::equal(png_signature.begin(), png_signature.end(), png.begin())) {
    return std::nullopt;
  }
  const std::uint8_t* ihdr = png.data() + 8;
  if (load_be32(ihdr) != 13 || !std::equal(ihdr + 4, ihdr + 8, "IHDR")) return std::nullopt;
  const std::uint32_t width = load_be32(ihdr + 8);
  const std::uint32_t height = load_be32(ihdr + 12);
  const std::uint8_t bit_depth = ihdr[16];
  const std::uint8_t colour_type = ihdr[17];
  constexpr std::uint8_t rgba = 6;
  // The 4096 cap also keeps the conversion of width and height to int below in range.
  if (width == 0 || height == 0 || width > 4096 || height > 4096 || bit_depth != 8 || colour_type != rgba) {
    return std::nullopt;
  }
  return WindowIconData{png, static_cast<int>(width), static_cast<int>(height)};
}

std::optional<WindowIconData> select_window_icon(std::span<const std::span<const std::uint8_t>> pngs,
                                                 int reported_width, int reported_height) {
  const int want_w = reported_width < 1 ? fallback_icon_size : reported_width;
  const int want_h = reported_height < 1 ? fallback_icon_size : reported_height;
  std::optional<WindowIconData> larger;
  std::optional<WindowIconData> largest;
  for (std::span<const std::uint8_t> png : pngs) {
    const std::optional<WindowIconData> icon = read_window_icon(png);
    if (!icon) continue;
    if (icon->width == want_w && icon->height == want_h) return icon;
    // Both comparisons are strict, so among images of equal area the earliest one in the list is
    // kept.
    const long area = long{icon->width} * icon->height;
    if (icon->width >= want_w && icon->height >= want_h &&
        (!larger || area < long{larger->width} * larger->height)) {
      larger = icon;
    }
    if (!largest || area > long{largest->width} * largest->height) largest = icon;
  }
  // For a wanted 32 by 32 with images of 16, 48 and 64 pixels square, 48 is returned; with only 16
  // and 24, none covers the request and 24, the largest, is returned.
  return larger ? larger : largest;
}

std::optional<WindowIconData> load_default_window_icon() {
  // The desktop reports no icon metric to us, so the 32-pixel fallback applies.
  return select_window_icon(embedded_window_icon_pngs(), 0, 0);
}

}  // namespace plovix::assets
