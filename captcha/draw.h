// The drawing of one captcha image, in four layers: background, noise dots, sine curves,
// text. Every random draw comes from the calling thread's generator, in a fixed order.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "captcha.h"
#include "hsva.h"

namespace captcha {

std::string randomText(const Options& opts);

std::expected<void, std::string> drawWithOption(std::string_view text, Image& img,
                                                const Options& opts);
void drawNoise(Image& img, const Options& opts);
void drawCurves(Image& img, const Options& opts);
void drawSineCurve(Image& img, const Options& opts);
std::expected<void, std::string> drawText(std::string_view text, Image& img, const Options& opts);

NRGBA randomColor();
Color randomColorFromOptions(const Options& opts);
hsva randomInvertColor(const Color& base);
double getLightness(const Color& colour);
std::uint32_t maxColor(std::initializer_list<std::uint32_t> numList, std::uint32_t max);
std::uint32_t minColor(std::initializer_list<std::uint32_t> numList, std::uint32_t min);

}  // namespace captcha
