// The built-in TrueType font file, embedded into the library at build time.
#pragma once

#include <span>

namespace captcha {

std::span<const unsigned char> ttf();

}  // namespace captcha
