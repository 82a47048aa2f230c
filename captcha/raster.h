// The captcha's raster: 8 bits per channel, not premultiplied, red, green, blue, alpha, rows
// top to bottom, origin at the top left. Belongs to the one captcha that draws it.
#pragma once

#include <cstdint>
#include <vector>

#include "color.h"

namespace captcha {

class Image {
 public:
  // Bounds (0, 0) to (width, height); every pixel (0, 0, 0, 0).
  Image(std::int64_t width, std::int64_t height);

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  bool contains(std::int64_t x, std::int64_t y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
  }

  // Stores colour at (x, y) as 8-bit non-premultiplied; nothing happens outside the bounds.
  void setPixel(std::int64_t x, std::int64_t y, const Color& colour);
  // Replaces every pixel (no blending) with colour as setPixel would store it.
  void fill(const Color& colour);

  NRGBA pixel(std::int64_t x, std::int64_t y) const;
  // Row-major bytes, 4 per pixel, stride 4 × width.
  const std::vector<std::uint8_t>& pixels() const { return pix_; }
  std::vector<std::uint8_t>& mutablePixels() { return pix_; }

  // The 8-bit non-premultiplied form of a colour, as setPixel stores it.
  static NRGBA toNRGBA(const Color& colour);

 private:
  std::int64_t width_;
  std::int64_t height_;
  std::vector<std::uint8_t> pix_;
};

}  // namespace captcha
