// The default window icon, embedded in the program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace plovix::assets {

struct WindowIconData {
  std::span<const std::uint8_t> png;
  int width = 0;
  int height = 0;
};

// The window icon at the system's icon size, or nothing when it cannot be had.
std::optional<WindowIconData> load_default_window_icon();

// The embedded window-icon PNGs (generated at build time), smallest first.
std::span<const std::span<const std::uint8_t>> embedded_window_icon_pngs();

// A 32-bit RGBA PNG's size from its header; nothing for anything else.
std::optional<WindowIconData> read_window_icon(std::span<const std::uint8_t> png);

// The image for a reported icon size (each side below 1 counts as 32): the exact size, else the
// smallest larger one, else the largest; unreadable images are skipped.
std::optional<WindowIconData> select_window_icon(std::span<const std::span<const std::uint8_t>> pngs,
                                                 int reported_width, int reported_height);

}  // namespace plovix::assets
