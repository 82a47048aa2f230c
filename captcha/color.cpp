/*
 * Widens 8-bit channels to 16 bits and premultiplies them by alpha.
 */
#include "color.h"

namespace captcha {

RGBA64 NRGBA::RGBA() const {
  std::uint32_t a = A * 0x101u;
  auto channel = [a](std::uint8_t c) { return c * 0x101u * a / 0xFFFFu; };
  return {channel(R), channel(G), channel(B), a};
}

}  // namespace captcha
