#include "hsva.h"

#include <algorithm>
#include <cmath>

namespace captcha {
namespace {

// trunc(channel × 255) as an unsigned 32-bit number, reported in both bytes (c × 257).
std::uint32_t channel16(double channel) {
  double scaled = std::clamp(std::trunc(channel * 255), -2147483648.0, 2147483647.0);
  auto c = static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled));
  return c | (c << 8);
}

}  // namespace

RGBA64 hsva::RGBA() const {
  double i = std::floor(h * 6);
  double f = h * 6 - i;
  double p = (1 - s) * v;
  double q = (1 - s * f) * v;
  double t = (1 - s * (1 - f)) * v;
  // The remainder keeps the dividend's sign: a negative hue lands in no sector.
  std::int64_t sector = static_cast<std::int64_t>(std::trunc(i)) % 6;
  double r = 0, g = 0, b = 0;
  switch (sector) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    case 5:
      r = v, g = p, b = q;
      break;
    default:
      break;
  }
  std::uint32_t alpha = a;
  return {channel16(r), channel16(g), channel16(b), alpha | (alpha << 8)};
}

}  // namespace captcha
