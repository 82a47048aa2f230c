// Row filter, measured with libdeflate level 6 on one core, medians over 20 images × 15 runs:
// captcha-like 500×100 images built from the raster (mostly transparent, 1785 random-colour
// dots, two 1-pixel sine curves, six soft-edged glyph shapes), and 20 from New(500, 100).
// Times are filtering + deflate.
//
//   filter      captcha-like           New(500, 100)
//               zlib bytes  time µs    zlib bytes  time µs
//   None           14900     1746         13223     1609
//   Sub            19043     1826         19780     1769
//   Up             19177     2107         20352     1998
//   Average        24405     2318         24636     2279
//   Paeth          21718     2751         22419     2649
//   adaptive       17722     4287         19350     4211   (per row, least sum of |signed|)
//
// None is both the smallest and the fastest: the transparent background is already zeros, and
// every other filter turns each isolated dot into two or three non-zero pixels.
#include "png.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace captcha {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::int64_t kMaxLength = 0x7FFFFFFF;  // PNG's limit for sizes and chunk lengths
constexpr std::uint8_t kColourRGB = 2;
constexpr std::uint8_t kColourRGBA = 6;
constexpr std::uint8_t kFilterNone = 0;

void put32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// Frames a chunk in place: length and type in the 8 bytes before its data, CRC in the 4 after.
void frameChunk(std::uint8_t* chunk, const char (&type)[5], std::size_t length) {
  put32(chunk, static_cast<std::uint32_t>(length));
  std::memcpy(chunk + 4, type, 4);
  put32(chunk + 8 + length, libdeflate_crc32(0, chunk + 4, 4 + length));
}

std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

bool opaque(const std::vector<std::uint8_t>& pix) {
  for (std::size_t i = 3; i < pix.size(); i += 4) {
    if (pix[i] != 0xFF) return false;
  }
  return true;
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One per thread: the level-6 compressor takes 668 KB, and allocating it per image made glibc
// hand that memory back and fault it in again every time (0.6 ms more per captcha). Null after a
// failure; the next call retries.
libdeflate_compressor* threadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(6));
  return compressor.get();
}

}  // namespace

std::expected<void, std::string> encodePng(const Image& image, const Sink& sink) {
  const std::int64_t width = image.width();
  const std::int64_t height = image.height();
  if (width <= 0 || height <= 0) {
    return std::unexpected("png: cannot encode an empty image (" + std::to_string(width) + "x" +
                           std::to_string(height) + ")");
  }
  if (width > kMaxLength || height > kMaxLength) {
    return std::unexpected("png: image too large (" + std::to_string(width) + "x" +
                           std::to_string(height) + ")");
  }

  // Fetched before anything is written, so that this failure leaves the sink untouched.
  libdeflate_compressor* compressor = threadCompressor();
  if (!compressor) return std::unexpected("png: libdeflate could not allocate a compressor");

  const std::vector<std::uint8_t>& pix = image.pixels();
  const bool rgb = opaque(pix);
  const std::size_t channels = rgb ? 3 : 4;

  std::uint8_t head[8 + 8 + 13 + 4];
  std::memcpy(head, kSignature, 8);
  std::uint8_t* ihdr = head + 8;
  put32(ihdr + 8, static_cast<std::uint32_t>(width));
  put32(ihdr + 12, static_cast<std::uint32_t>(height));
  ihdr[16] = 8;  // bit depth
  ihdr[17] = rgb ? kColourRGB : kColourRGBA;
  ihdr[18] = 0;  // compression: deflate
  ihdr[19] = 0;  // filter method 0
  ihdr[20] = 0;  // not interlaced
  frameChunk(ihdr, "IHDR", 13);
  if (auto written = sink(bytes(head, sizeof head)); !written) return written;

  // One buffer for the scanlines and the IDAT chunk after them, left uninitialised.
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t stride = 1 + w * channels;
  const std::size_t rawSize = h * stride;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, rawSize);
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(rawSize + 8 + bound + 4);
  std::uint8_t* raw = buffer.get();
  std::uint8_t* idat = raw + rawSize;

  const std::uint8_t* src = pix.data();
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* row = raw + y * stride;
    row[0] = kFilterNone;
    if (!rgb) {
      std::memcpy(row + 1, src, w * 4);
      src += w * 4;
      continue;
    }
    for (std::size_t x = 0; x < w; ++x, src += 4) std::memcpy(row + 1 + x * 3, src, 3);
  }

  const std::size_t compressed =
      libdeflate_zlib_compress(compressor, raw, rawSize, idat + 8, bound);
  if (compressed == 0) return std::unexpected("png: libdeflate could not compress the image");
  if (compressed > static_cast<std::size_t>(kMaxLength)) {
    return std::unexpected("png: compressed image data exceeds one chunk");
  }
  frameChunk(idat, "IDAT", compressed);
  if (auto written = sink(bytes(idat, 8 + compressed + 4)); !written) return written;

  std::uint8_t iend[12];
  frameChunk(iend, "IEND", 0);
  return sink(bytes(iend, sizeof iend));
}

}  // namespace captcha
