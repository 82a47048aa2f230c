// The glyph rasteriser: draws one text at a baseline origin with the parsed TrueType font,
// fully hinted, anti-aliased, compositing one opaque source colour over the image, clipped to
// a rectangle. A context is made per image and belongs to that one drawing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "color.h"
#include "raster.h"

namespace captcha {

// Whether the built-in font parsed at start (it is parsed once and kept read-only).
bool fontAvailable();

// Test seam: while set, the font counts as missing, so fontAvailable() is false and every
// draw fails as if the font had not parsed.
void setFontMissingForTesting(bool missing);

struct Rectangle {
  std::int64_t x0, y0, x1, y1;  // x0 ≤ x < x1, y0 ≤ y < y1
};

class TextRasterizer {
 public:
  TextRasterizer();
  ~TextRasterizer();
  TextRasterizer(const TextRasterizer&) = delete;
  TextRasterizer& operator=(const TextRasterizer&) = delete;

  void setDPI(double dpi);
  void setClip(Rectangle clip);
  void setDst(Image* dst);
  // Hinting is always full, the only mode there is; this states what the caller's pixels
  // rely on and changes nothing.
  void setFullHinting();
  // Uses the package's font; without one every draw fails.
  void setFont();
  void setFontSize(double points);
  void setSrc(const Color& colour);

  // Draws text with its baseline origin at (x, y), given in 26.6 fixed point (pixels × 64).
  // Fails when there is no font or a glyph cannot be loaded.
  std::expected<void, std::string> drawString(std::string_view text, std::int64_t x26_6,
                                              std::int64_t y26_6);

 private:
  struct State;
  State* state_;
};

}  // namespace captcha
