// The captcha's text, colours and layers, with a seeded generator and counted draws.
#include <gtest/gtest.h>

#include <set>

#include "captcha/captcha.h"
#include "captcha/draw.h"
#include "captcha/hsva.h"
#include "captcha/random.h"
#include "captcha/text_rasterizer.h"
#include "captcha/utf8.h"

namespace captcha {
namespace {

const NRGBA kOpaqueRed{255, 0, 0, 255};

// Runs the setters straight on the defaults, in list order and without going through New, so none
// of New's checks apply to the options a test builds.
Options optionsFor(std::int64_t width, std::int64_t height, std::vector<SetOption> set = {}) {
  Options opts = newDefaultOption(width, height);
  for (auto& option : set) option(opts);
  return opts;
}

// Steps by the decoded length, so one entry is a code point and not a byte: "\xc3\xa4" gives a
// single entry. The loop ends only if decodeRune reports a length of at least 1, invalid bytes
// included.
std::vector<char32_t> runesOf(const std::string& text) {
  std::vector<char32_t> runes;
  for (size_t at = 0; at < text.size();) {
    DecodedRune decoded = decodeRune(text, at);
    runes.push_back(decoded.rune);
    at += decoded.length;
  }
  return runes;
}

// The divisor is 28 / noise cut to a whole number, and the dot count is width × height over it,
// cut again. For 1.5 that is 50000 / 18 = 2777, where an uncut 18.67 would give 2678.
TEST(Noise, DotCountsFollowTheDensity) {
  struct Case {
    double noise;
    std::uint64_t dots;
  } cases[] = {{1, 1785}, {2, 3571}, {1.5, 2777}};  // k = 28, 14, 18 (not 18.67)
  for (const Case& c : cases) {
    Options opts = optionsFor(500, 100, {[&](Options& o) { o.Noise = c.noise; }});
    Image img(500, 100);
    // Seeding also sets the count behind drawsSinceSeed() back to zero, so each case counts its
    // own draws alone.
    seedForTesting(7);
    drawNoise(img, opts);
    EXPECT_EQ(drawsSinceSeed(), c.dots * 5) << c.noise;  // x, y, red, green, blue per dot
  }
}

TEST(Curves, NarrowImagesMakeNoColumnDraws) {
  // With a one-entry palette a curve takes amplitude, offset, angle, flip and one colour draw.
  auto red = [](Options& o) { o.Palette = {kOpaqueRed}; };
  struct Case {
    std::int64_t width;
    std::uint64_t draws;
    // Inclusive bounds for the first and the last coloured column. A draw(4) moves an end by 0 to
    // 3 columns, hence 1 to 4 and 37 to 40 at width 41.
    std::int64_t firstLow, firstHigh, lastLow, lastHigh;
  } cases[] = {
      {40, 5, 1, 1, 39, 39},  // columns 1 to 39, no draw
      {41, 7, 1, 4, 37, 40},  // two draw(4)s
  };
  for (const Case& c : cases) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      // Height 6: amplitude 1 and offset 1 to 4, so every column stays inside the image.
      Options opts = optionsFor(c.width, 6, {red});
      // A new image has alpha 0 throughout, so a non-zero alpha in the scan below marks a pixel of
      // this seed's curve.
      Image img(c.width, 6);
      seedForTesting(seed);
      drawSineCurve(img, opts);
      EXPECT_EQ(drawsSinceSeed(), c.draws);
      std::set<std::int64_t> columns;
      for (std::int64_t x = 0; x < c.width; ++x) {
        for (std::int64_t y = 0; y < 6; ++y) {
          NRGBA p = img.pixel(x, y);
          if (p.A == 0) continue;
          EXPECT_EQ(p.R, 255);
          EXPECT_TRUE(columns.insert(x).second) << "one pixel per column";
        }
      }
      ASSERT_FALSE(columns.empty());
      std::int64_t first = *columns.begin(), last = *columns.rbegin();
      // The columns are distinct, so a count of last - first + 1 proves that the curve has no gap:
      // columns 3 to 38 must number 36.
      EXPECT_EQ(static_cast<std::int64_t>(columns.size()), last - first + 1);
      EXPECT_GE(first, c.firstLow);
      EXPECT_LE(first, c.firstHigh);
      EXPECT_GE(last, c.lastLow);
      EXPECT_LE(last, c.lastHigh);
    }
  }
}

// The curve's rows can run from 16 - 31 = -15 to 81 + 31 = 112, while the image has rows 0 to 99
// only.
TEST(Curves, RowsOutsideTheImageAreSkipped) {
  Options opts = optionsFor(500, 100, {[](Options& o) { o.Palette = {kOpaqueRed}; }});
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    Image img(500, 100);
    seedForTesting(seed);
    drawSineCurve(img, opts);  // offsets 16 to 81 and amplitudes 16 to 31 can leave the image
    int set = 0;
    for (std::int64_t x = 0; x < 500; ++x) {
      for (std::int64_t y = 0; y < 100; ++y) set += img.pixel(x, y).A != 0;
    }
    // One pixel per column and none in column 0 leave at most 499. Skipped rows lower the count,
    // but some part of the curve must remain visible.
    EXPECT_LE(set, 499);
    EXPECT_GT(set, 0);
  }
}

// Both setters write the same field, so the length shows which ran last: 8 in the given order, 4
// in the reverse.
TEST(Text, OptionsRunInOrder) {
  auto data =
      New(500, 100, {[](Options& o) { o.TextLength = 4; }, [](Options& o) { o.TextLength = 8; }});
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->Text.size(), 8u);
}

// TextLength counts characters and not bytes. The first preset holds three characters in 2 + 3 + 4
// = 9 bytes, so 40 picks take 80 to 160 bytes. Picking single bytes would split sequences and
// bring up U+FFFD, which that preset does not allow.
TEST(Text, CharactersAreWholeCodePoints) {
  struct Case {
    std::string preset;
    std::set<char32_t> allowed;
  } cases[] = {
      {"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", {U'\u00e4', U'\u20ac', U'\U0001F600'}},
      {"a\xff", {U'a', U'\uFFFD'}},  // an invalid byte is one character, U+FFFD
      {"\xe2\x82", {U'\uFFFD'}},     // a cut sequence: each byte is U+FFFD
  };
  for (const Case& c : cases) {
    Options opts = optionsFor(500, 100, {[&](Options& o) {
                                o.CharPreset = c.preset;
                                o.TextLength = 40;
                              }});
    std::string text = randomText(opts);
    std::vector<char32_t> runes = runesOf(text);
    EXPECT_EQ(runes.size(), 40u);
    for (char32_t rune : runes) EXPECT_TRUE(c.allowed.contains(rune)) << int(rune);
  }
}

// With evenly spread draws, a given character stays out of all 1800 with probability (61/62)^1800,
// about 2 in 10^13. A miss therefore points to a biased or shortened range, not to bad luck.
TEST(Text, DefaultPresetGivesSixOfTheSixtyTwo) {
  const std::string preset = newDefaultOption(1, 1).CharPreset;
  EXPECT_EQ(preset.size(), 62u);
  std::set<char> seen;
  for (int i = 0; i < 300; ++i) {
    std::string text = randomText(newDefaultOption(500, 100));
    ASSERT_EQ(text.size(), 6u);
    for (char c : text) {
      EXPECT_NE(preset.find(c), std::string::npos);
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 62u);  // 1800 draws reach every character
}

// Channels are cut to 8 bits first and then widened by 257: 0.7 × 255 = 178.5 becomes 178, and 178
// × 257 = 45746. The lower two are 0.7 × (1 - 0.6) × 255 = 71.4, so 71 and 18247. Scaling straight
// to 16 bits would give 45874, whose high byte is 179 and not the stored 178.
TEST(Colours, HsvaReportsAndStoresExactly) {
  hsva colour{0, 0.6, 0.7, 255};
  EXPECT_EQ(colour.RGBA(), (RGBA64{45746, 18247, 18247, 65535}));
  EXPECT_EQ((hsva{1, 0.6, 0.7, 255}.RGBA()), colour.RGBA());  // both ends of the circle are red
  Image img(1, 1);
  img.setPixel(0, 0, colour);
  NRGBA p = img.pixel(0, 0);
  EXPECT_EQ((std::array<int, 4>{p.R, p.G, p.B, p.A}), (std::array<int, 4>{178, 71, 71, 255}));
  EXPECT_EQ((hsva{-0.1, 0.6, 0.7, 255}.RGBA()), (RGBA64{0, 0, 0, 65535}));  // no sector
}

TEST(Colours, LightnessReadsTheLowBytes) {
  EXPECT_EQ(getLightness(NRGBA{10, 200, 30, 0}), 1);  // alpha 0: always 1
  EXPECT_EQ(getLightness(NRGBA{255, 255, 255, 255}), 1);
  EXPECT_EQ(getLightness(NRGBA{0, 0, 0, 255}), 0);
  EXPECT_DOUBLE_EQ(getLightness(NRGBA{255, 0, 0, 255}), 0.5);
  // Only the low bytes 0x34, 0x56 and 0x10 compete. By full value 0xFF10 would be the maximum and
  // 0x0056 the minimum.
  EXPECT_EQ(maxColor({0x1234, 0x0056, 0xFF10}, 0), 0x56u);
  EXPECT_EQ(minColor({0x1234, 0x0056, 0xFF10}, 255), 0x10u);
}

TEST(Colours, InvertedColoursContrastWithTheBackground) {
  struct Case {
    Color background;
    // The 1e-12 shifts in the black row turn its range round: 0.3 itself passes and 0.5 itself
    // fails, while the light rows exclude 0.5 and include 0.7.
    double low, high;  // value range; low excluded, high included
  } cases[] = {
      {NRGBA{255, 255, 255, 255}, 0.5, 0.7},
      {Color(), 0.5, 0.7},  // fully transparent counts as light
      {NRGBA{0, 0, 0, 255}, 0.3 - 1e-12, 0.5 - 1e-12},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 2000; ++i) {
      seedForTesting(static_cast<std::uint64_t>(i));
      hsva colour = randomInvertColor(c.background);
      EXPECT_EQ(drawsSinceSeed(), 3u);  // value, hue, saturation
      EXPECT_GT(colour.v, c.low);
      EXPECT_LE(colour.v, c.high);
      EXPECT_GE(colour.s, 0.6);
      EXPECT_LT(colour.s, 0.8);
      EXPECT_GE(colour.h, 0);
      EXPECT_LE(colour.h, 1);
      EXPECT_EQ(colour.a, 255);
    }
  }
}

// One entry leaves nothing to choose, yet the draw is made. Skipping it would shift every later
// draw of a seeded sequence, and the draw counts expected of the curves with it.
TEST(Colours, AOneEntryPaletteStillDraws) {
  Options opts = optionsFor(500, 100, {[](Options& o) { o.Palette = {kOpaqueRed}; }});
  seedForTesting(1);
  Color colour = randomColorFromOptions(opts);
  EXPECT_EQ(drawsSinceSeed(), 1u);
  EXPECT_EQ(colour.RGBA(), kOpaqueRed.RGBA());
}

// The sum is 6 + 8925 + 18 + 1 + 30 = 8980. A draw added, dropped or moved changes the picture
// that a seed gives.
TEST(New, DrawsInTheirOrderAndCount) {
  seedForTesting(42);
  auto data = New(500, 100);
  ASSERT_TRUE(data) << data.error();
  // text 6; noise 1785 × 5; two curves of 2 + 4 + 3; one offset; per glyph 1 + 3 + 1.
  EXPECT_EQ(drawsSinceSeed(), 6u + 1785 * 5 + 2 * 9 + 1 + 6 * 5);
  EXPECT_EQ(data->image().width(), 500);
  EXPECT_EQ(data->image().height(), 100);

  seedForTesting(42);
  auto again = New(500, 100);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Text, data->Text);
  EXPECT_EQ(again->image().pixels(), data->image().pixels());  // the same seed, the same image
}

TEST(New, RefusesWhatItCannotDraw) {
  // Noise 29 fails because 28 / 29 is cut to 0, which leaves no divisor for the dot count. Width
  // 11 is below 2 × 6 = 12 for the default six letters. Height 2 is refused even without curves.
  struct Case {
    std::int64_t width, height;
    SetOption option;
  } cases[] = {
      {500, 100, [](Options& o) { o.TextLength = 0; }},
      {500, 100, [](Options& o) { o.CharPreset.clear(); }},
      {500, 100, [](Options& o) { o.Noise = 0; }},
      {500, 100, [](Options& o) { o.Noise = 29; }},
      {11, 100, [](Options&) {}},  // narrower than twice the text's bytes
      {500, 2, [](Options& o) { o.CurveNumber = 0; }},
      {500, 5, [](Options&) {}},  // curves need six rows
      {0, 100, [](Options&) {}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(New(c.width, c.height, {c.option})) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace captcha

namespace captcha {
namespace {

// The colour type byte of a PNG's IHDR.
int pngColourType(const Data& data) {
  std::string png;
  EXPECT_TRUE(data.WriteImage(appendTo(png)));
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The offset is 8 bytes of signature, 4 of length, 4 of type, 4 of width, 4 of height and 1 of
  // bit depth, 25 in all.
  return static_cast<unsigned char>(png[25]);
}

TEST(WriteImage, AlphaOnlyWhenSomePixelIsNotOpaque) {
  auto transparent = New(500, 100);
  ASSERT_TRUE(transparent);
  EXPECT_EQ(pngColourType(*transparent), 6);
  auto opaque = New(500, 100, {[](Options& o) { o.BackgroundColor = NRGBA{255, 255, 255, 255}; }});
  ASSERT_TRUE(opaque);
  EXPECT_EQ(pngColourType(*opaque), 2);
}

TEST(New, FailsWithoutAFont) {
  setFontMissingForTesting(true);
  auto data = New(500, 100);
  // The seam is cleared before the checks, so New can succeed again below and in later tests.
  setFontMissingForTesting(false);
  EXPECT_FALSE(data);
  EXPECT_TRUE(New(500, 100));
}

}  // namespace
}  // namespace captcha
