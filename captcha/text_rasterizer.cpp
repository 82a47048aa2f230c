#include "text_rasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "font_data.h"
#include "utf8.h"

namespace captcha {
namespace {

std::atomic<bool> fontMissing{false};

// Bounds FreeType's work and one glyph's bitmap to a few megabytes.
constexpr double kMaxEmPixels = 4096;

template <typename... Args>
std::string printed(const char* format, Args... args) {
  char text[200];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string describe(FT_Error err) {
  if (const char* text = FT_Error_String(err)) return text;
  return printed("error 0x%02X", static_cast<unsigned>(err));
}

// A FreeType library with one face over the embedded font bytes (which FreeType reads, never
// copies). FreeType objects must not be used from two threads at once, so one belongs to one
// thread.
class FontFace {
 public:
  FontFace() {
    if (FT_Error err = FT_Init_FreeType(&lib_)) {
      lib_ = nullptr;
      error_ = "freetype: cannot start: " + describe(err);
      return;
    }
    // The classic interpreter hints both directions; newer ones ignore horizontal hints.
    FT_UInt version = TT_INTERPRETER_VERSION_35;
    if (FT_Error err = FT_Property_Set(lib_, "truetype", "interpreter-version", &version)) {
      error_ = "freetype: cannot select the classic interpreter: " + describe(err);
      return;
    }
    std::span<const unsigned char> bytes = ttf();
    if (FT_Error err =
            FT_New_Memory_Face(lib_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_)) {
      face_ = nullptr;
      error_ = "freetype: cannot parse the font: " + describe(err);
      return;
    }
    if (FT_Error err = FT_Select_Charmap(face_, FT_ENCODING_UNICODE)) {
      FT_Done_Face(face_);
      face_ = nullptr;
      error_ = "freetype: the font has no Unicode character map: " + describe(err);
      return;
    }
    const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HEAD));
    wholePixelSizes_ = head != nullptr && (head->Flags & 8) != 0;  // head flag bit 3
  }
  ~FontFace() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  FT_Face face() const { return face_; }
  const std::string& error() const { return error_; }

  // Setting a size reruns the font's size program, which costs about as much as drawing a
  // glyph, so each thread keeps the sizes it used, each with its own hinting state.
  std::expected<void, std::string> useEm(FT_F26Dot6 em) {
    ++uses_;
    auto cached = std::ranges::find(sizes_, em, &CachedSize::em);
    if (cached != sizes_.end()) {
      cached->lastUse = uses_;
      return activate(cached->size);
    }
    if (sizes_.size() < kMaxSizes) {
      FT_Size size;
      if (FT_Error err = FT_New_Size(face_, &size)) {
        return std::unexpected("freetype: cannot make a size: " + describe(err));
      }
      sizes_.push_back({0, size, 0});
      cached = sizes_.end() - 1;
    } else {
      cached = std::ranges::min_element(sizes_, {}, &CachedSize::lastUse);
    }
    if (auto active = activate(cached->size); !active) return active;
    if (FT_Error err = FT_Set_Char_Size(face_, 0, em, 72, 72)) {
      cached->em = 0;
      return std::unexpected("freetype: cannot set the size: " + describe(err));
    }
    *cached = {em, cached->size, uses_};
    return {};
  }

  // Whether the font is hinted at whole pixels per em only; FreeType then rounds any size.
  bool wholePixelSizes() const { return wholePixelSizes_; }

 private:
  static std::expected<void, std::string> activate(FT_Size size) {
    if (FT_Error err = FT_Activate_Size(size)) {
      return std::unexpected("freetype: cannot select a size: " + describe(err));
    }
    return {};
  }

  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  std::string error_;
  bool wholePixelSizes_ = false;
  // Enough for every size the service draws (83 to 125 pixels) without unbounded memory.
  static constexpr size_t kMaxSizes = 64;
  struct CachedSize {
    FT_F26Dot6 em;
    FT_Size size;  // owned by the face
    std::uint64_t lastUse;
  };
  std::vector<CachedSize> sizes_;
  std::uint64_t uses_ = 0;
};

// Parsed once and then only asked whether it parsed.
const FontFace& processFont() {
  static const FontFace font;
  return font;
}
// Parses at start rather than on the first captcha.
[[maybe_unused]] const bool parsedAtStart = processFont().face() != nullptr;

FontFace& threadFont() {
  thread_local FontFace font;
  return font;
}

// Round half up from 26.6 to whole pixels, without overflow near the int64 limits.
std::int64_t roundToPixel(std::int64_t v26_6) {
  return (v26_6 >> 6) + ((v26_6 & 63) >= 32);
}

// A premultiplied 16-bit colour, handed to Image::toNRGBA so stored bytes match setPixel's.
struct Premultiplied {
  RGBA64 c;
  RGBA64 RGBA() const { return c; }
};

// The premultiplied 16-bit form of a stored pixel, as NRGBA::RGBA gives it; transparent and
// opaque pixels, the common ones, need no division.
RGBA64 premultiplied(const std::uint8_t* p) {
  if (p[3] == 0) return {0, 0, 0, 0};
  if (p[3] == 0xFF) return {p[0] * 0x101u, p[1] * 0x101u, p[2] * 0x101u, 0xFFFF};
  return NRGBA{p[0], p[1], p[2], p[3]}.RGBA();
}

// Source-over through a coverage mask, in premultiplied 16-bit space (0 to 0xFFFF):
//   m = coverage × 0x101, a = sa × m / 0xFFFF,
//   out = (s × m + d × (0xFFFF − a)) / 0xFFFF for each channel and alpha,
// stored back as Image::toNRGBA converts. Coverage 0 leaves the pixel alone; full coverage of
// an opaque source stores the source as setPixel would.
class Compositor {
 public:
  explicit Compositor(const RGBA64& src)
      : src_(src), full_(Image::toNRGBA(Color(Premultiplied{src}))), opaque_(src[3] == 0xFFFF) {}

  void row(std::uint8_t* p, const unsigned char* cov, std::int64_t n) const {
    const std::uint8_t fullBytes[4] = {full_.R, full_.G, full_.B, full_.A};
    std::int64_t i = 0;
    // Eight uncovered, or eight fully covered by an opaque source, take one step.
    for (; i + 8 <= n; i += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, cov + i, 8);
      if (eight == 0) continue;
      if (eight == ~std::uint64_t{0} && opaque_) {
        for (int k = 0; k < 8; ++k) std::memcpy(p + (i + k) * 4, fullBytes, 4);
        continue;
      }
      for (int k = 0; k < 8; ++k) pixel(p + (i + k) * 4, cov[i + k]);
    }
    for (; i < n; ++i) pixel(p + i * 4, cov[i]);
  }

 private:
  void pixel(std::uint8_t* p, std::uint64_t m) const {
    if (m == 0) return;
    if (m == 255 && opaque_) {
      p[0] = full_.R, p[1] = full_.G, p[2] = full_.B, p[3] = full_.A;
      return;
    }
    m *= 0x101;
    const RGBA64 d = premultiplied(p);
    const std::uint64_t inv = 0xFFFF - src_[3] * m / 0xFFFF;
    RGBA64 out;
    for (int k = 0; k < 4; ++k) {
      out[k] = static_cast<std::uint32_t>((src_[k] * m + d[k] * inv) / 0xFFFF);
    }
    const NRGBA n = Image::toNRGBA(Color(Premultiplied{out}));
    p[0] = n.R, p[1] = n.G, p[2] = n.B, p[3] = n.A;
  }

  RGBA64 src_;
  NRGBA full_;
  bool opaque_;
};

// Composites the bitmap with its top left at (left, top), inside clip only.
void composite(Image& img, const Rectangle& clip, const FT_Bitmap& bm, std::int64_t left,
               std::int64_t top, const RGBA64& src) {
  std::int64_t x0 = std::max(clip.x0, left);
  std::int64_t x1 = std::min(clip.x1, left + static_cast<std::int64_t>(bm.width));
  std::int64_t y0 = std::max(clip.y0, top);
  std::int64_t y1 = std::min(clip.y1, top + static_cast<std::int64_t>(bm.rows));
  if (x0 >= x1 || y0 >= y1) return;

  const Compositor over(src);
  // With a negative pitch the rows run bottom up from the buffer's start.
  const unsigned char* firstRow =
      bm.pitch >= 0 ? bm.buffer : bm.buffer - static_cast<std::int64_t>(bm.pitch) * (bm.rows - 1);
  std::uint8_t* pix = img.mutablePixels().data();
  for (std::int64_t y = y0; y < y1; ++y) {
    over.row(pix + (y * img.width() + x0) * 4, firstRow + (y - top) * bm.pitch + (x0 - left),
             x1 - x0);
  }
}

}  // namespace

bool fontAvailable() {
  return !fontMissing.load() && processFont().face() != nullptr;
}

void setFontMissingForTesting(bool missing) {
  fontMissing.store(missing);
}

// Defaults: 12 points at 72 dpi, a transparent source, the clip is the whole destination.
struct TextRasterizer::State {
  double dpi = 72;
  double points = 12;
  Rectangle clip{INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX};
  Image* dst = nullptr;
  bool fontSet = false;
  RGBA64 src{0, 0, 0, 0};
};

TextRasterizer::TextRasterizer() : state_(new State) {}
TextRasterizer::~TextRasterizer() {
  delete state_;
}

void TextRasterizer::setDPI(double dpi) {
  state_->dpi = dpi;
}
void TextRasterizer::setClip(Rectangle clip) {
  state_->clip = clip;
}
void TextRasterizer::setDst(Image* dst) {
  state_->dst = dst;
}
void TextRasterizer::setFullHinting() {}
void TextRasterizer::setFont() {
  state_->fontSet = true;
}
void TextRasterizer::setFontSize(double points) {
  state_->points = points;
}
void TextRasterizer::setSrc(const Color& colour) {
  state_->src = colour.RGBA();
}

std::expected<void, std::string> TextRasterizer::drawString(std::string_view text,
                                                            std::int64_t x26_6,
                                                            std::int64_t y26_6) {
  const State& st = *state_;
  if (!st.fontSet || !fontAvailable()) return std::unexpected("freetype: no font");
  if (st.dst == nullptr) return std::unexpected("freetype: no destination image");
  // One em is points × dpi ÷ 72 pixels; FreeType gets it in 26.6 pixels at 72 dpi, which
  // also serves a fractional dpi.
  double emPixels = st.points * st.dpi / 72;
  if (!std::isfinite(emPixels) || emPixels <= 0 || emPixels > kMaxEmPixels) {
    return std::unexpected(
        printed("freetype: font size %g points at %g dpi is out of range", st.points, st.dpi));
  }
  FontFace& font = threadFont();
  if (font.face() == nullptr) return std::unexpected(font.error());
  auto em = static_cast<FT_F26Dot6>(std::max(1.0, std::round(emPixels * 64)));
  // Rounding here as FreeType would lets nearby sizes share one cached size.
  if (font.wholePixelSizes()) em = std::max<FT_F26Dot6>(64, (em + 32) & ~FT_F26Dot6{63});
  if (auto sized = font.useEm(em); !sized) return sized;

  Image& img = *st.dst;
  Rectangle clip{std::max<std::int64_t>(st.clip.x0, 0), std::max<std::int64_t>(st.clip.y0, 0),
                 std::min(st.clip.x1, img.width()), std::min(st.clip.y1, img.height())};
  FT_Face face = font.face();
  FT_GlyphSlot slot = face->glyph;
  // The pen keeps its whole pixels apart from its fraction plus the advances so far.
  const std::int64_t penY = roundToPixel(y26_6);
  const std::int64_t baseX = x26_6 >> 6;
  std::int64_t advanced = x26_6 & 63;
  for (size_t i = 0; i < text.size();) {
    const DecodedRune decoded = decodeRune(text, i);
    i += decoded.length;
    const auto cp = static_cast<std::uint32_t>(decoded.rune);
    // A character the font lacks maps to glyph 0, .notdef, which is drawn like any other.
    FT_UInt index = FT_Get_Char_Index(face, cp);
    if (FT_Error err = FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL)) {
      return std::unexpected(
          printed("freetype: cannot load the glyph of U+%04X: %s", cp, describe(err).c_str()));
    }
    if (FT_Error err = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) {
      return std::unexpected(
          printed("freetype: cannot render the glyph of U+%04X: %s", cp, describe(err).c_str()));
    }
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.rows != 0 && bm.width != 0) {
      if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.num_grays != 256) {
        return std::unexpected(
            printed("freetype: the glyph of U+%04X rendered without 256 grey levels", cp));
      }
      std::int64_t penX = baseX + roundToPixel(advanced);
      composite(img, clip, bm, penX + slot->bitmap_left, penY - slot->bitmap_top, st.src);
    }
    advanced += slot->advance.x;
  }
  return {};
}

}  // namespace captcha
