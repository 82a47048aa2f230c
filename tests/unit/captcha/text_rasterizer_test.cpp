/*
 * Draws short strings through TextRasterizer and compares the resulting pixels with font metrics,
 * blending arithmetic or a second drawing that must match byte for byte. Most tests describe a
 * string in a Draw, which draw() turns into calls on a fresh rasterizer; mustDraw() works on its
 * own copy of the image, so the picture before stays available for comparison. changedBox() and
 * changedCount() then measure what the text touched. Two process-level concerns run alongside: a
 * seam that makes the font unavailable and must be cleared again, and state kept per thread, which
 * must not influence the output.
 */
#include "captcha/text_rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using captcha::Color;
using captcha::Image;
using captcha::NRGBA;
using captcha::Rectangle;
using captcha::TextRasterizer;

// DejaVu Sans Mono Bold, in font units of a 2048-unit em.
constexpr double kUnitsPerEm = 2048;
// A metric becomes pixels as units / 2048 × pixel size: at 100 px the cap height is 72.9, the left
// bearing of "H" 6.7 and the descender of "g" 20.7. Hinting moves edges to whole pixels, so tests
// compare these with a tolerance of one.
constexpr double kCapHeight = 1493;       // top of "H"
constexpr double kLeftBearingH = 137;     // left edge of "H"
constexpr double kDescenderG = 424;       // bottom of "g" below the baseline
constexpr std::int64_t kAdvance100 = 60;  // 1233 units at 100 px, hinted to whole pixels

// Origins are passed in 26.6 fixed point, 64 units to the pixel, so px(20) is 1280 and px(20) + 32
// lies half a pixel further on.
constexpr std::int64_t px(std::int64_t pixels) {
  return pixels * 64;
}

// At 72 dpi a point is a pixel, so points reads as the pixel size unless a test changes dpi. With
// no clip set, draw() leaves setClip out altogether.
struct Draw {
  std::string text;
  std::int64_t x = 0, y = 0;  // whole pixels
  double points = 100;
  double dpi = 72;
  Color src = NRGBA{200, 30, 70, 255};
  std::optional<Rectangle> clip = std::nullopt;
};

// A new rasterizer for each call means that no setting carries over from one draw to the next.
// Hinting is always full, and the whole-pixel origin is converted by px().
std::expected<void, std::string> draw(Image& img, const Draw& d) {
  TextRasterizer r;
  r.setFont();
  r.setFullHinting();
  r.setDPI(d.dpi);
  r.setFontSize(d.points);
  r.setDst(&img);
  r.setSrc(d.src);
  if (d.clip) r.setClip(*d.clip);
  return r.drawString(d.text, px(d.x), px(d.y));
}

// The image comes in by value, so the caller's copy stays as the picture before. The message after
// EXPECT_TRUE is evaluated only on failure, so error() is not read when drawing succeeded.
Image mustDraw(Image img, const Draw& d) {
  auto drawn = draw(img, d);
  EXPECT_TRUE(drawn.has_value()) << d.text << ": " << drawn.error();
  return img;
}

struct Box {
  std::int64_t x0, y0, x1, y1;  // inclusive; empty when x0 > x1
  std::int64_t height() const { return y1 - y0 + 1; }
};

// The bounds of the pixels that differ between the two images.
Box changedBox(const Image& before, const Image& after) {
  // Starts inside out, so the first differing pixel sets all four edges through min and max. With
  // no difference the box stays empty: for a 400 × 400 image it is {400, 400, -1, -1}.
  Box box{after.width(), after.height(), -1, -1};
  for (std::int64_t y = 0; y < after.height(); ++y) {
    for (std::int64_t x = 0; x < after.width(); ++x) {
      const NRGBA a = before.pixel(x, y), b = after.pixel(x, y);
      if (a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A) continue;
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    }
  }
  return box;
}

// Counts pixels and not bytes: a pixel with three changed channels adds one. Both images must have
// the same size, since before is indexed by the length of after.
std::int64_t changedCount(const Image& before, const Image& after) {
  std::int64_t n = 0;
  for (size_t i = 0; i < after.pixels().size(); i += 4) {
    n += !std::equal(&before.pixels()[i], &before.pixels()[i] + 4, &after.pixels()[i]);
  }
  return n;
}

Image filled(std::int64_t w, std::int64_t h, const Color& c) {
  Image img(w, h);
  img.fill(c);
  return img;
}

// Every pixel a different colour, so any write shows.
Image patterned(std::int64_t w, std::int64_t h) {
  Image img(w, h);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      // Green tells the rows apart, because y × 5 repeats only after 256 rows, and alpha tells the
      // columns apart. At the widths used here alpha runs from 100 to at most 219, so the
      // background is translucent everywhere and blending over it shows too.
      img.setPixel(x, y,
                   NRGBA{static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                         static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(100 + x)});
    }
  }
  return img;
}

std::array<std::uint8_t, 4> bytes(const NRGBA& c) {
  return {c.R, c.G, c.B, c.A};
}

TEST(TextRasterizerTest, FontParsesAtStart) {
  EXPECT_TRUE(captcha::fontAvailable());
}

TEST(TextRasterizerTest, FullyCoveredStemTakesSourceAndCellOutsideStaysUntouched) {
  struct Case {
    Color background, src;
    NRGBA stem;
  };
  // A translucent source: 16-bit premultiplied (25801, 3870, 9030, 32896), which over opaque
  // white adds 65535 − 32896 to each colour channel.
  const NRGBA translucent{200, 30, 70, 128};
  // Each blended channel is the high byte of its 16-bit sum. Over white, red is 25801 + (65535 -
  // 32896) = 58440, which gives 228; over black it is 25801 alone, which gives 100. Over a clear
  // image the alpha stays 128 and un-premultiplying restores 200.
  const Case cases[] = {
      {Color(), NRGBA{200, 30, 70, 255}, {200, 30, 70, 255}},
      {NRGBA{0, 0, 255, 255}, NRGBA{255, 255, 255, 255}, {255, 255, 255, 255}},
      {NRGBA{10, 200, 90, 77}, NRGBA{1, 2, 3, 255}, {1, 2, 3, 255}},
      {Color(), translucent, {200, 30, 70, 128}},
      {NRGBA{0, 0, 0, 255}, translucent, {100, 15, 35, 255}},
      {NRGBA{255, 255, 255, 255}, translucent, {228, 142, 162, 255}},
  };
  const std::int64_t x = 20, y = 110;
  for (const Case& c : cases) {
    const Image before = filled(120, 140, c.background);
    const Image after = mustDraw(before, {.text = "I", .x = x, .y = y, .src = c.src});
    // The middle of the stem of "I": half the advance across, half the cap height up.
    EXPECT_EQ(bytes(after.pixel(x + 30, y - 36)), bytes(c.stem));
    // Nothing changes beyond the glyph's cell: advance wide, ascender to descender.
    const Box box = changedBox(before, after);
    // At 100 px the ascender is 1901 / 2048 × 100 = 92.8 and the descender 23.6, rounded up to 93
    // and 24 so that an edge pixel still counts as inside.
    EXPECT_GE(box.x0, x);
    EXPECT_LT(box.x1, x + kAdvance100);
    EXPECT_GE(box.y0, y - 93);  // ascender 1901 units
    EXPECT_LT(box.y1, y + 24);  // descender 483 units
  }
}

// Full coverage of an opaque source stores exactly what setPixel stores for that colour.
TEST(TextRasterizerTest, FullCoverageMatchesSetPixel) {
  // The background is neither clear nor opaque, so any share of it left in the result would show.
  // The sampled pixel (50, 74) is the middle of the stem: 20 + 30 across and 110 - 36 down.
  for (const NRGBA& src : {NRGBA{200, 30, 70, 255}, NRGBA{0, 0, 0, 255}, NRGBA{7, 250, 128, 255}}) {
    const Image after = mustDraw(filled(120, 140, NRGBA{9, 9, 9, 40}),
                                 {.text = "I", .x = 20, .y = 110, .src = src});
    Image expected(1, 1);
    expected.setPixel(0, 0, src);
    EXPECT_EQ(bytes(after.pixel(50, 74)), bytes(expected.pixel(0, 0)));
  }
}

// White over opaque black stores the glyph's coverage itself in every channel.
Image coverageOf(const Draw& d, std::int64_t w, std::int64_t h) {
  // The source colour in the given Draw is replaced, so a test can pass the same Draw that it
  // renders in colour and get the mask of the same glyph.
  Draw white = d;
  white.src = NRGBA{255, 255, 255, 255};
  return mustDraw(filled(w, h, NRGBA{0, 0, 0, 255}), white);
}

// White on black yields the mask m for each pixel, and the other drawings of the same glyph must
// agree with it: black on white leaves 255 - m, and on a clear image the alpha is m. Where m is 0
// the background keeps its bytes, and where m is 255 the source replaces them.
TEST(TextRasterizerTest, CoverageMasksSourceOver) {
  const Draw o{.text = "O", .x = 20, .y = 110, .src = NRGBA{200, 30, 70, 255}};
  const Image cov = coverageOf(o, 120, 140);
  Draw blackO = o;
  blackO.src = NRGBA{0, 0, 0, 255};
  const Image inverse = mustDraw(filled(120, 140, NRGBA{255, 255, 255, 255}), blackO);
  const Image clear(120, 140), busy = patterned(120, 140);
  const Image overClear = mustDraw(clear, o), overBusy = mustDraw(busy, o);
  std::int64_t counts[3] = {0, 0, 0};  // none, partial, full
  for (std::int64_t y = 0; y < 140; ++y) {
    for (std::int64_t x = 0; x < 120; ++x) {
      const std::uint8_t m = cov.pixel(x, y).R;
      ASSERT_EQ(inverse.pixel(x, y).R, 255 - m) << x << "," << y;
      const NRGBA p = overClear.pixel(x, y);
      ASSERT_EQ(p.A, m) << x << "," << y;
      if (m == 0) {
        ++counts[0];
        ASSERT_EQ(bytes(overClear.pixel(x, y)), bytes(clear.pixel(x, y))) << x << "," << y;
        ASSERT_EQ(bytes(overBusy.pixel(x, y)), bytes(busy.pixel(x, y))) << x << "," << y;
      } else if (m == 255) {
        ++counts[2];
        ASSERT_EQ(bytes(overBusy.pixel(x, y)), bytes(NRGBA{200, 30, 70, 255})) << x << "," << y;
      } else {
        ++counts[1];
        // Un-premultiplying an 8-bit alpha loses at most one step of colour.
        EXPECT_NEAR(p.R, 200, 1);
        EXPECT_NEAR(p.G, 30, 1);
        EXPECT_NEAR(p.B, 70, 1);
      }
    }
  }
  // The image has 120 × 140 = 16800 pixels. These minimums make sure that all three branches above
  // really ran, so an empty drawing cannot pass.
  EXPECT_GT(counts[0], 5000);
  EXPECT_GT(counts[1], 50);
  EXPECT_GT(counts[2], 1000);
}

// Full hinting in both directions puts every edge of "H" on the pixel grid; without hinting,
// or with hinting along one axis only, its stems or its top end in part-covered pixels.
TEST(TextRasterizerTest, FullHintingLeavesNoPartialCoverageInH) {
  for (double points : {12.0, 30.0, 83.0, 100.0, 117.0, 125.0}) {
    const Image cov = coverageOf({.text = "H", .x = 10, .y = 180, .points = points}, 200, 200);
    std::int64_t full = 0;
    for (size_t i = 0; i < cov.pixels().size(); i += 4) {
      const std::uint8_t m = cov.pixels()[i];
      ASSERT_TRUE(m == 0 || m == 255) << points << "pt: coverage " << int{m};
      full += m == 255;
    }
    // A blank image has no partial coverage either, so a minimum of full pixels is required that
    // grows with the glyph's area: 14.4 at 12 points, 1000 at 100.
    EXPECT_GT(full, points * points / 10) << points;
  }
}

TEST(TextRasterizerTest, GlyphSitsOnTheBaselineAtTheOrigin) {
  struct Case {
    std::string text;
    std::int64_t x, y;
    // The box is inclusive and the baseline lies between rows, so a glyph that stands on it ends
    // one row above y, hence -1 for "H". For "g" the bottom is 424 / 2048 × 100 = 20.7 below.
    double left, bottom;  // from the origin, in pixels
  };
  const Case cases[] = {
      {"H", 40, 120, kLeftBearingH / kUnitsPerEm * 100, -1},
      {"H", 5, 80, kLeftBearingH / kUnitsPerEm * 100, -1},
      {"g", 40, 120, 98 / kUnitsPerEm * 100, kDescenderG / kUnitsPerEm * 100},
  };
  for (const Case& c : cases) {
    const Image before(300, 200);
    const Box box = changedBox(before, mustDraw(before, {.text = c.text, .x = c.x, .y = c.y}));
    EXPECT_NEAR(box.x0 - c.x, c.left, 1) << c.text;
    EXPECT_NEAR(box.y1 - c.y, c.bottom, 1) << c.text;
  }
}

// 1233 units at 100 px are 60.2 pixels, hinted to 60, so after "H" at 30 the "g" must start at 90.
// The second picture puts it there in a separate draw on top of the first.
TEST(TextRasterizerTest, StringAdvancesByHintedAdvance) {
  const Image blank(300, 200);
  const Image both = mustDraw(blank, {.text = "Hg", .x = 30, .y = 120});
  const Image apart = mustDraw(mustDraw(blank, {.text = "H", .x = 30, .y = 120}),
                               {.text = "g", .x = 30 + kAdvance100, .y = 120});
  EXPECT_EQ(both.pixels(), apart.pixels());
}

TEST(TextRasterizerTest, FractionalOriginDrawsAtNearestPixel) {
  // Hinting and DPI are left at their defaults, and the result must still match draw(), which sets
  // full hinting and 72 dpi.
  TextRasterizer r;
  Image fractional(200, 200);
  r.setFont();
  r.setFontSize(50);
  r.setDst(&fractional);
  r.setSrc(NRGBA{0, 0, 0, 255});
  // The origin is 1320 / 64 = 20.625 across and 6360 / 64 = 99.375 down, so the nearest pixel is
  // (21, 99): one coordinate rounds up and the other down. Cutting the fraction off would give
  // column 20.
  ASSERT_TRUE(r.drawString("H", px(20) + 40, px(100) - 40).has_value());
  const Image whole = mustDraw(
      Image(200, 200), {.text = "H", .x = 21, .y = 99, .points = 50, .src = NRGBA{0, 0, 0, 255}});
  EXPECT_EQ(fractional.pixels(), whole.pixels());
}

TEST(TextRasterizerTest, Utf8DecodingAndMissingCharacters) {
  struct Case {
    std::string text, same;
  };
  const Case cases[] = {
      {"\xFF", "\xEF\xBF\xBD"},                                  // an invalid byte reads as U+FFFD
      {"\xC3", "\xEF\xBF\xBD"},                                  // so does a cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong one: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: each byte
      {"\xC3\xA9", "\xC3\xA9"},                                  // U+00E9 decodes to itself
      {"\xE4\xB8\x80", "\xE4\xB8\x81"},  // two characters the font lacks: both .notdef
  };
  for (const Case& c : cases) {
    const Image blank(70, 130);
    const Image got = mustDraw(blank, {.text = c.text, .x = 5, .y = 100});
    // Without this, two blank pictures would count as equal in the comparison below.
    EXPECT_GT(changedCount(blank, got), 100) << c.text;
    EXPECT_EQ(got.pixels(), mustDraw(blank, {.text = c.same, .x = 5, .y = 100}).pixels()) << c.text;
  }
}

TEST(TextRasterizerTest, ClipKeepsEverythingOutsideIt) {
  struct Case {
    std::int64_t x, y;
    std::optional<Rectangle> clip;
    bool drawsInside;
  };
  // Rectangles are half-open: this one covers columns 10 to 69 and rows 15 to 49, as the loop's
  // test of x < x1 and y < y1 shows.
  const Rectangle inner{10, 15, 70, 50};
  // The far origin of 2^50 pixels becomes 2^56 in 26.6 units, which fits 64 bits but not 32, so a
  // narrowing conversion could bring the glyph back into view. In the empty clip x1 lies left of
  // x0, which leaves no pixel inside, so the whole image must stay as it was. A clip larger than
  // the image must not lead to writes outside it.
  const Case cases[] = {
      {-20, 50, inner, true},
      {40, 70, inner, true},          // past the right and bottom edges
      {-20, 50, std::nullopt, true},  // the image is the clip
      {50, 90, std::nullopt, true},
      {-1000, -1000, std::nullopt, false},
      {std::int64_t{1} << 50, -(std::int64_t{1} << 50), std::nullopt, false},
      {20, 60, Rectangle{30, 30, 20, 20}, false},  // an empty clip
      {20, 60, Rectangle{-500, -500, 5000, 5000}, true},
  };
  for (const Case& c : cases) {
    const Image before = patterned(80, 60);
    const Image after = mustDraw(before, {.text = "M", .x = c.x, .y = c.y, .clip = c.clip});
    const Rectangle clip = c.clip.value_or(Rectangle{0, 0, 80, 60});
    bool inside = false;
    for (std::int64_t y = 0; y < 60; ++y) {
      for (std::int64_t x = 0; x < 80; ++x) {
        const bool same = bytes(before.pixel(x, y)) == bytes(after.pixel(x, y));
        if (x >= clip.x0 && x < clip.x1 && y >= clip.y0 && y < clip.y1) {
          inside |= !same;
        } else {
          ASSERT_TRUE(same) << c.x << "," << c.y << " wrote " << x << "," << y;
        }
      }
    }
    // Checking only the outside would let a rasterizer pass that draws nothing, so each case also
    // says whether the glyph must show.
    EXPECT_EQ(inside, c.drawsInside) << c.x << "," << c.y;
  }
}

// Sets the seam for one test and clears it whatever happens.
struct FontMissing {
  FontMissing() { captcha::setFontMissingForTesting(true); }
  ~FontMissing() { captcha::setFontMissingForTesting(false); }
};

// The same error is reached in two ways: with the font made unavailable for the process, and with
// the font present but setFont left out. Both must fail before the first pixel is written.
TEST(TextRasterizerTest, DrawFailsWithoutFontAndLeavesImageUnchanged) {
  const Image before = patterned(80, 60);
  {
    FontMissing missing;
    EXPECT_FALSE(captcha::fontAvailable());
    Image img = before;
    auto drawn = draw(img, {.text = "M", .x = 10, .y = 50});
    ASSERT_FALSE(drawn.has_value());
    EXPECT_EQ(drawn.error(), "freetype: no font");
    EXPECT_EQ(img.pixels(), before.pixels());
  }
  EXPECT_TRUE(captcha::fontAvailable());
  TextRasterizer unset;  // setFont never called
  Image img = before;
  unset.setDst(&img);
  unset.setSrc(NRGBA{0, 0, 0, 255});
  auto drawn = unset.drawString("M", px(10), px(50));
  ASSERT_FALSE(drawn.has_value());
  EXPECT_EQ(drawn.error(), "freetype: no font");
  EXPECT_EQ(img.pixels(), before.pixels());
}

TEST(TextRasterizerTest, UnusableSettingsFailAndLeaveImageUnchanged) {
  struct Case {
    double points, dpi;
    std::string error;
  };
  // NaN needs its own case because comparisons with it are false: a bare test for size <= 0 would
  // let it through. The last row shows that there is an upper limit as well.
  const Case cases[] = {
      {0, 72, "freetype: font size 0 points at 72 dpi is out of range"},
      {-10, 72, "freetype: font size -10 points at 72 dpi is out of range"},
      {100, 0, "freetype: font size 100 points at 0 dpi is out of range"},
      {NAN, 72, "freetype: font size nan points at 72 dpi is out of range"},
      {100, INFINITY, "freetype: font size 100 points at inf dpi is out of range"},
      {5000, 72, "freetype: font size 5000 points at 72 dpi is out of range"},
  };
  const Image before = patterned(80, 60);
  for (const Case& c : cases) {
    Image img = before;
    auto drawn = draw(img, {.text = "M", .x = 10, .y = 50, .points = c.points, .dpi = c.dpi});
    ASSERT_FALSE(drawn.has_value());
    EXPECT_EQ(drawn.error(), c.error);
    EXPECT_EQ(img.pixels(), before.pixels());
  }
  // No size or source colour is set here, and the missing destination is still what gets reported.
  TextRasterizer noDst;
  noDst.setFont();
  auto drawn = noDst.drawString("M", 0, 0);
  ASSERT_FALSE(drawn.has_value());
  EXPECT_EQ(drawn.error(), "freetype: no destination image");
}

TEST(TextRasterizerTest, FontSizeScalesCapHeight) {
  struct Case {
    double points, dpi;
  };
  const Case cases[] = {{100, 72}, {100, 144},  {50, 144}, {83, 72},
                        {125, 72}, {100, 90.5}, {12, 72},  {4, 72}};
  for (const Case& c : cases) {
    const Image before(400, 400);
    const Box box = changedBox(
        before,
        mustDraw(before, {.text = "H", .x = 10, .y = 350, .points = c.points, .dpi = c.dpi}));
    // Points × dpi / 72 is the size in pixels: 100 points at 144 dpi make 200, so "H" should be
    // 1493 / 2048 × 200 = 145.8 rows high.
    const double em = c.points * c.dpi / 72;
    EXPECT_NEAR(box.height(), kCapHeight / kUnitsPerEm * em, 1) << c.points << "pt " << c.dpi;
    // The bottom must be exact at every size, the row just above the baseline at 350. Only the
    // height has a tolerance.
    EXPECT_EQ(box.y1, 349) << c.points << "pt " << c.dpi;
  }
}

// Only success is checked, because at a hundredth of a pixel there may be nothing to see. A size
// this small must not be taken for an unusable one.
TEST(TextRasterizerTest, TinySizesDrawWithoutFailing) {
  for (double points : {0.01, 0.3, 1.0, 2.0, 3.5}) {
    Image img(20, 20);
    auto drawn = draw(img, {.text = "Hg", .x = 2, .y = 15, .points = points});
    EXPECT_TRUE(drawn.has_value()) << points << ": " << drawn.error();
  }
}

// Each thread keeps its own FreeType face and hinted sizes; the bytes must not depend on the
// thread nor on which glyphs that thread drew before at the same size.
TEST(TextRasterizerTest, ThreadsDrawIdenticalBytesInAnyOrder) {
  // Some sizes lie a fraction apart, such as 83 with 83.2, and 99.6 with 100 and 100.4. If hinted
  // data of one size were used for its neighbour, the bytes would depend on which came first:
  // rotation 0 starts with 83, rotation 5 with 83.2.
  const std::vector<Draw> draws = {
      {.text = "A", .x = 3, .y = 100, .points = 83},
      {.text = "b", .x = 3, .y = 100, .points = 100.4},
      {.text = "7", .x = 3, .y = 105, .points = 125},
      {.text = "Zq", .x = 3, .y = 100, .points = 100},
      {.text = "W", .x = 3, .y = 100, .points = 99.6},
      {.text = "g", .x = 3, .y = 90, .points = 83.2},
  };
  const Image background = filled(150, 140, NRGBA{240, 240, 200, 255});
  // Thread t draws the list rotated by t, each glyph into its own image.
  auto render = [&](size_t rotation) {
    std::vector<Image> out(draws.size(), background);
    for (size_t k = 0; k < draws.size(); ++k) {
      // Results are stored under the index in draws and not under the order of drawing, so runs
      // with different rotations line up. With rotation 2, step 5 draws entry 7 % 6 = 1.
      const size_t i = (k + rotation) % draws.size();
      // A failed draw leaves a 0 × 0 image, which the width check after the join turns into a test
      // failure.
      if (!draw(out[i], draws[i])) out[i] = Image(0, 0);
    }
    return out;
  };
  const std::vector<Image> expected = render(0);
  std::vector<std::vector<Image>> got(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    // The index is captured by value because the loop variable moves on while the thread runs.
    // Each thread writes only its own element, and got is not resized before the joins, so no lock
    // is needed.
    threads.emplace_back([&got, &render, t] { got[t] = render(t); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < got.size(); ++t) {
    ASSERT_EQ(got[t].size(), draws.size());
    for (size_t i = 0; i < draws.size(); ++i) {
      EXPECT_EQ(got[t][i].width(), 150) << t << " " << draws[i].text;
      EXPECT_EQ(got[t][i].pixels(), expected[i].pixels()) << t << " " << draws[i].text;
    }
  }
}

// More sizes than a thread keeps hinted: a reused slot draws as a fresh one does.
TEST(TextRasterizerTest, ManySizesDrawTheSameOnAnyThread) {
  auto render = [](double points) {
    return mustDraw(Image(90, 100), {.text = "Rg", .x = 2, .y = 70, .points = points});
  };
  std::vector<Image> ascending, descending;
  // The second round meets a thread that has already been through all 80 sizes, and only its
  // pictures are kept, so they come from reused slots wherever a size had been pushed out.
  for (int round = 0; round < 2; ++round) {
    ascending.clear();
    for (int p = 10; p < 90; ++p) ascending.push_back(render(p));
  }
  std::thread([&] {
    // Inserting at the front turns the order round again, so index i means 10 + i points in both
    // lists.
    for (int p = 89; p >= 10; --p) descending.insert(descending.begin(), render(p));
  }).join();
  ASSERT_EQ(descending.size(), ascending.size());
  for (size_t i = 0; i < ascending.size(); ++i) {
    EXPECT_EQ(ascending[i].pixels(), descending[i].pixels()) << 10 + i << "pt";
  }
}

TEST(TextRasterizerTest, EveryCaptchaCharacterHasItsOwnGlyph) {
  const Image blank(80, 130);
  // U+4E00 is not in the font, so this is the picture of .notdef. A character that looks different
  // and covers more than 200 pixels therefore has a real glyph.
  const Image notdef = mustDraw(blank, {.text = "\xE4\xB8\x80", .x = 5, .y = 100});
  const std::string preset = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (char ch : preset) {
    const Image got = mustDraw(blank, {.text = std::string(1, ch), .x = 5, .y = 100});
    EXPECT_GT(changedCount(blank, got), 200) << ch;
    EXPECT_NE(got.pixels(), notdef.pixels()) << ch;
  }
}

}  // namespace
