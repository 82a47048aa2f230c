// Colours: anything that reports red, green, blue and alpha as alpha-premultiplied 16-bit
// quantities (0 to 65535) through RGBA().
#pragma once

#include <array>
#include <concepts>
#include <cstdint>

namespace captcha {

using RGBA64 = std::array<std::uint32_t, 4>;  // red, green, blue, alpha

template <typename T>
concept ColorLike = requires(const T& c) {
  { c.RGBA() } -> std::convertible_to<RGBA64>;
};

// 8-bit colour, not premultiplied (the raster's own pixel format).
struct NRGBA {
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  RGBA64 RGBA() const;
};

// A value holding any colour. It asks the colour once, when it is made: colours are values
// whose answer never changes.
class Color {
 public:
  Color() = default;  // fully transparent
  template <ColorLike T>
  Color(const T& colour) : rgba_(colour.RGBA()) {}  // NOLINT: any colour converts

  RGBA64 RGBA() const { return rgba_; }

 private:
  RGBA64 rgba_{0, 0, 0, 0};
};

}  // namespace captcha
