/*
 * Stores the pixels and converts colours to their byte form. setPixel and fill both go through
 * toNRGBA, so a colour gets the same four bytes either way.
 */
#include "raster.h"

#include <algorithm>
#include <cstring>

namespace captcha {

// pix_ is sized from the clamped members, so they must stay declared before it; a negative side
// gives an empty image.
Image::Image(std::int64_t width, std::int64_t height)
    : width_(std::max<std::int64_t>(width, 0)),
      height_(std::max<std::int64_t>(height, 0)),
      pix_(static_cast<size_t>(width_ * height_ * 4), 0) {}

NRGBA Image::toNRGBA(const Color& colour) {
  auto [r, g, b, a] = colour.RGBA();
  if (a == 0xFFFF) {
    return {static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(g >> 8),
            static_cast<std::uint8_t>(b >> 8), 0xFF};
  }
  if (a == 0) return {0, 0, 0, 0};
  std::uint32_t alpha = a;
  // Undoes the premultiplication. The product fits 32 bits because a premultiplied channel is at
  // most 0xFFFF.
  auto channel = [alpha](std::uint32_t c) {
    return static_cast<std::uint8_t>((c * 0xFFFF / alpha) >> 8);
  };
  return {channel(r), channel(g), channel(b), static_cast<std::uint8_t>(a >> 8)};
}

void Image::setPixel(std::int64_t x, std::int64_t y, const Color& colour) {
  if (!contains(x, y)) return;
  NRGBA c = toNRGBA(colour);
  std::uint8_t* p = &pix_[static_cast<size_t>((y * width_ + x) * 4)];
  p[0] = c.R;
  p[1] = c.G;
  p[2] = c.B;
  p[3] = c.A;
}

void Image::fill(const Color& colour) {
  NRGBA c = toNRGBA(colour);
  const std::uint8_t pixel[4] = {c.R, c.G, c.B, c.A};
  std::uint32_t word;
  std::memcpy(&word, pixel, sizeof word);
  for (size_t i = 0; i < pix_.size(); i += 4) std::memcpy(&pix_[i], &word, sizeof word);
}

// Unlike setPixel this checks no bounds; callers must pass coordinates inside the image.
NRGBA Image::pixel(std::int64_t x, std::int64_t y) const {
  const std::uint8_t* p = &pix_[static_cast<size_t>((y * width_ + x) * 4)];
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace captcha
