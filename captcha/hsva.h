// A colour given as hue, saturation, value and alpha; the package makes them opaque.
#pragma once

#include <cstdint>

#include "color.h"

namespace captcha {

struct hsva {
  double h = 0;  // 0 to 1 around the colour circle, both ends red
  double s = 0;  // 0 to 1
  double v = 0;  // 0 to 1
  std::uint8_t a = 255;

  RGBA64 RGBA() const;
};

}  // namespace captcha
