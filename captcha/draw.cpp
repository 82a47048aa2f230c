/*
 * Picks a captcha's text and paints it over a noisy background. drawWithOption fills first,
 * because that replaces every pixel, and draws the text last, so glyphs lie over the dots and
 * curves. Colours for curves and glyphs come from the palette or, without one, are derived from
 * the background's lightness. Adding or reordering random draws changes the image that a given
 * test seed yields.
 */
#include "draw.h"

#include <cmath>
#include <numbers>

#include "random.h"
#include "text_rasterizer.h"
#include "utf8.h"

namespace captcha {

// Decodes the preset first so that each draw picks a whole character, not a byte; a character
// listed twice is twice as likely. The preset must not be empty.
std::string randomText(const Options& opts) {
  std::vector<char32_t> runes;
  for (std::size_t at = 0; at < opts.CharPreset.size();) {
    DecodedRune decoded = decodeRune(opts.CharPreset, at);
    runes.push_back(decoded.rune);
    at += decoded.length;
  }
  std::string text;
  for (std::int64_t i = 0; i < opts.TextLength; ++i) {
    utf8::append(
        text, runes[static_cast<std::size_t>(randomInt(static_cast<std::int64_t>(runes.size())))]);
  }
  return text;
}

std::expected<void, std::string> drawWithOption(std::string_view text, Image& img,
                                                const Options& opts) {
  img.fill(opts.BackgroundColor);
  drawNoise(img, opts);
  drawCurves(img, opts);
  return drawText(text, img, opts);
}

void drawNoise(Image& img, const Options& opts) {
  // Higher Noise means fewer pixels per dot: at Noise 1, k is 28 and a 500×100 image gets 50000 /
  // 28 = 1785 dots, some of which may coincide.
  auto k = static_cast<std::int64_t>(std::trunc(28 / opts.Noise));
  std::int64_t noiseCount = (opts.width() * opts.height()) / k;
  for (std::int64_t i = 0; i < noiseCount; ++i) {
    std::int64_t x = randomInt(opts.width());
    std::int64_t y = randomInt(opts.height());
    img.setPixel(x, y, randomColor());
  }
}

void drawCurves(Image& img, const Options& opts) {
  for (std::int64_t i = 0; i < opts.CurveNumber; ++i) drawSineCurve(img, opts);
}

void drawSineCurve(Image& img, const Options& opts) {
  const std::int64_t width = opts.width();
  const std::int64_t height = opts.height();
  std::int64_t xStart = 1;
  std::int64_t xEnd = width - 1;
  // Wider images get ragged ends: at width 500, xStart falls in 1 to 50 and xEnd in 450 to 499.
  if (width > 40) {
    xStart = randomInt(width / 10) + 1;
    xEnd = width - randomInt(width / 10) - 1;
  }
  const std::int64_t sixth = height / 6;  // whole pixels
  double curveHeight = static_cast<double>(randomInt(sixth) + sixth);
  std::int64_t yStart = randomInt(height * 2 / 3) + height / 6;
  double angle = 1 + randomFloat();
  double yFlip = 1;
  if (randomInt(2) == 0) yFlip = -1;
  Color curveColor = randomColorFromOptions(opts);

  for (std::int64_t x = xStart; x <= xEnd; ++x) {
    // An angle of 1 to 2 gives half to one full sine period across the width. At height 100 the
    // amplitude is 16 to 31 and yStart 16 to 81, so a peak can pass the edge, where setPixel drops
    // it.
    double y =
        std::sin(std::numbers::pi * angle * static_cast<double>(x) / static_cast<double>(width)) *
        curveHeight * yFlip;
    img.setPixel(x, static_cast<std::int64_t>(std::trunc(y)) + yStart, curveColor);
  }
}

std::expected<void, std::string> drawText(std::string_view text, Image& img, const Options& opts) {
  TextRasterizer context;
  context.setDPI(opts.FontDPI);
  context.setClip({0, 0, img.width(), img.height()});
  context.setDst(&img);
  context.setFullHinting();
  context.setFont();

  const std::int64_t height = opts.height();
  // Spacing and idx both count UTF-8 bytes, so a three-byte character takes three slots. The text
  // must not be empty, since its size is the divisor.
  const std::int64_t fontSpacing = opts.width() / static_cast<std::int64_t>(text.size());
  const std::int64_t fontOffset = randomInt(fontSpacing / 2);

  for (std::size_t idx = 0; idx < text.size();) {
    DecodedRune decoded = decodeRune(text, idx);
    double fontScale = randomFloat() * 0.4 + 0.8;
    // The scale lies in 0.8 to 1.2 and divides: height 100 with FontScale 1 gives sizes of about
    // 83 to 125.
    double fontSize = static_cast<double>(height) / fontScale * opts.FontScale;
    context.setFontSize(fontSize);
    context.setSrc(randomColorFromOptions(opts));
    std::int64_t x = fontOffset + fontSpacing * static_cast<std::int64_t>(idx);
    std::int64_t y =
        randomInt(height / 3) + height / 6 + static_cast<std::int64_t>(std::trunc(fontSize * 0.5));
    // The rasterizer takes 26.6 fixed point, hence × 64. A failure returns at once and leaves what
    // is already painted.
    auto drawn = context.drawString(text.substr(idx, decoded.length), x * 64, y * 64);
    if (!drawn) return drawn;
    idx += decoded.length;
  }
  return {};
}

NRGBA randomColor() {
  auto red = static_cast<std::uint8_t>(randomInt(256));
  auto green = static_cast<std::uint8_t>(randomInt(256));
  auto blue = static_cast<std::uint8_t>(randomInt(256));
  return {red, green, blue, 255};
}

Color randomColorFromOptions(const Options& opts) {
  if (opts.Palette.empty()) return randomInvertColor(opts.BackgroundColor);
  return opts
      .Palette[static_cast<std::size_t>(randomInt(static_cast<std::int64_t>(opts.Palette.size())))];
}

// Keeps the value 0.3 to 0.5 away from the base's lightness, towards the farther end, so it stays
// within 0 to 1: a white base gives 0.5 to 0.7, a black one 0.3 to 0.5.
hsva randomInvertColor(const Color& base) {
  double baseLightness = getLightness(base);
  double value;
  if (baseLightness >= 0.5) {
    value = (baseLightness - 0.3) - randomFloat() * 0.2;
  } else {
    value = (0.3 + baseLightness) + randomFloat() * 0.2;
  }
  double hue = static_cast<double>(randomInt(361)) / 360;
  double saturation = 0.6 + randomFloat() * 0.2;
  return hsva{hue, saturation, value, 255};
}

// Averages the largest and smallest channel on a 0 to 1 scale: pure red gives (255 + 0) / 510 =
// 0.5. Full transparency counts as white.
double getLightness(const Color& colour) {
  auto [red, green, blue, alpha] = colour.RGBA();
  if (alpha == 0) return 1;
  std::uint32_t max = maxColor({red, green, blue}, 0);
  std::uint32_t min = minColor({red, green, blue}, 255);
  return static_cast<double>(max + min) / 510;
}

// Both look at the low 8 bits of each channel, which for colours built from 8-bit channels
// (c × 257) is c itself.
std::uint32_t maxColor(std::initializer_list<std::uint32_t> numList, std::uint32_t max) {
  for (std::uint32_t num : numList) {
    std::uint32_t low = num & 0xFF;
    if (low > max) max = low;
  }
  return max;
}

std::uint32_t minColor(std::initializer_list<std::uint32_t> numList, std::uint32_t min) {
  for (std::uint32_t num : numList) {
    std::uint32_t low = num & 0xFF;
    if (low < min) min = low;
  }
  return min;
}

}  // namespace captcha
