// PNG encoding of the captcha raster: IHDR, IDAT and IEND only, 8 bits per channel, colour
// type 6 (RGBA), or 2 (RGB) when every pixel is opaque; zlib stream from libdeflate at its
// default level.
#pragma once

#include <expected>
#include <string>

#include "captcha.h"
#include "raster.h"

namespace captcha {

std::expected<void, std::string> encodePng(const Image& image, const Sink& sink);

}  // namespace captcha
