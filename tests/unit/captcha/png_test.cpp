// PNG output: own chunk walk with an independent CRC, and Pillow as the decoder.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "captcha/png.h"

namespace captcha {
namespace {

namespace fs = std::filesystem;

// Works bit by bit, without a table, so that it shares no code or data with the encoder it checks.
// The register starts as all ones and is inverted at the end, as PNG's CRC requires.
std::uint32_t bitwiseCrc32(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : data) {
    crc ^= byte;
    // The mask 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// PNG stores integers with the high byte first: 00 00 00 0D reads as 13. The caller must make sure
// that four bytes exist at this offset.
std::uint32_t be32(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) {
    // The step through unsigned char keeps a byte such as 0x89 from being sign-extended into the
    // upper 24 bits where char is signed.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct Chunk {
  std::string type;
  std::string data;
};

// Walks the file; a framing or CRC fault is a test failure.
std::vector<Chunk> chunksOf(const std::string& png) {
  std::vector<Chunk> chunks;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::size_t at = 8;
  // Twelve bytes frame each chunk: 4 of length, 4 of type and 4 of CRC. IHDR starts at 8 with 13
  // bytes of data, so its CRC sits at 29 and the next chunk at 33.
  while (at + 12 <= png.size()) {
    std::uint32_t length = be32(png, at);
    // A length that runs past the end stops the walk before anything is read there. The position
    // then falls short of the file's size, which the check after the loop reports.
    if (at + 12 + length > png.size()) break;
    // The CRC covers the type and the data but not the length field, so the view starts 4 bytes
    // into the chunk.
    std::string_view typed(png.data() + at + 4, 4 + length);
    EXPECT_EQ(be32(png, at + 8 + length), bitwiseCrc32(typed)) << "chunk at " << at;
    chunks.push_back({std::string(typed.substr(0, 4)), std::string(typed.substr(4))});
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size()) << "bytes after the last whole chunk";
  return chunks;
}

// The defaults double as the failure value: if Pillow prints nothing, the empty mode and zero size
// match no case and the caller's checks fail.
struct Decoded {
  std::string mode;
  std::int64_t width = 0, height = 0;
  std::string pixels;
};

// The process id keeps test processes that run at once apart, and the counter keeps the calls
// within one process apart.
fs::path tempPath(const std::string& suffix) {
  static int counter = 0;
  return fs::temp_directory_path() /
         ("quillon-png-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + suffix);
}

// Pillow reads the file and writes back its mode, size and raw pixel bytes.
Decoded decodeWithPillow(const std::string& png) {
  fs::path in = tempPath(".png"), out = tempPath(".raw");
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the command below opens it.
  std::ofstream(in, std::ios::binary) << png;
  std::string command =
      "/usr/bin/python3 -c 'import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); im.load()\n"
      "open(sys.argv[2], \"wb\").write(im.tobytes())\n"
      "print(im.mode, im.width, im.height)' " +
      in.string() + " " + out.string();
  Decoded decoded;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, pipe)) {
      std::istringstream(line) >> decoded.mode >> decoded.width >> decoded.height;
    }
    // pclose waits for the child to exit, so the raw file is complete before it is read below.
    EXPECT_EQ(pclose(pipe), 0) << "Pillow failed to decode";
  }
  std::ifstream raw(out, std::ios::binary);
  decoded.pixels.assign(std::istreambuf_iterator<char>(raw), {});
  fs::remove(in);
  fs::remove(out);
  return decoded;
}

NRGBA randomOpaque(std::mt19937& rng) {
  return {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
          static_cast<std::uint8_t>(rng()), 255};
}

// Transparent, with noise dots, two sine curves and six soft-edged filled shapes.
Image captchaLike() {
  std::mt19937 rng(7);
  Image img(500, 100);
  for (int i = 0; i < 1785; ++i) img.setPixel(rng() % 500, rng() % 100, randomOpaque(rng));
  for (int curve = 0; curve < 2; ++curve) {
    NRGBA colour = randomOpaque(rng);
    for (int x = 0; x < 500; ++x) {
      // The rows stay between 50 - 30 = 20 and 50 + 30 = 80, inside the image's 100.
      img.setPixel(x, std::lround(50 + 30 * std::sin(x / (20.0 + 15 * curve))), colour);
    }
  }
  for (int glyph = 0; glyph < 6; ++glyph) {
    NRGBA colour = randomOpaque(rng);
    double cx = 45 + glyph * 80, cy = 50;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 500; ++x) {
        double d = std::hypot(x - cx, y - cy);
        // The shape is a ring with radii 18 and 32 and an edge one pixel wide. At distance 25 the
        // coverage is 7.5, clamped to 1; at 32 it is 0.5, stored as alpha 128; from 32.5 outwards
        // it is 0. The rings are 65 wide and 80 apart, so they never overlap.
        double coverage = std::clamp(std::min(32 - d, d - 18) + 0.5, 0.0, 1.0);
        if (coverage == 0) continue;
        colour.A = static_cast<std::uint8_t>(std::lround(coverage * 255));
        img.setPixel(x, y, colour);
      }
    }
  }
  return img;
}

Image filled(std::int64_t width, std::int64_t height, NRGBA colour) {
  Image img(width, height);
  img.fill(colour);
  return img;
}

// Writes the pixel bytes directly, so arbitrary colours under arbitrary alpha, zero included,
// reach the encoder. With opaque set, the fourth byte of each pixel is 255 and takes no random
// number.
Image randomBytes(std::int64_t width, std::int64_t height, bool opaque) {
  std::mt19937 rng(11);
  Image img(width, height);
  auto& pix = img.mutablePixels();
  for (std::size_t i = 0; i < pix.size(); ++i) {
    pix[i] = opaque && i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng());
  }
  return img;
}

// The only pixel that is not opaque is the last one, and just one step below 255. A scan for alpha
// that ends early or rounds would choose colour type 2 and lose that value.
Image opaqueButOne() {
  Image img = randomBytes(40, 30, true);
  img.setPixel(39, 29, NRGBA{10, 20, 30, 254});
  return img;
}

struct RoundTrip {
  std::string name;
  Image image;
  std::uint8_t colourType;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip. Without it a failure would print the struct's raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << c.name;
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
std::vector<RoundTrip> roundTrips() {
  std::vector<RoundTrip> cases;
  cases.push_back({"captchaLike", captchaLike(), 6});
  cases.push_back({"oneTransparentPixel", Image(1, 1), 6});
  cases.push_back({"oneOpaquePixel", filled(1, 1, {1, 2, 3, 255}), 2});
  cases.push_back({"halfTransparentKeepsColour", filled(3, 2, {200, 100, 50, 128}), 6});
  cases.push_back({"opaqueNoise", randomBytes(37, 19, true), 2});
  cases.push_back({"opaqueButOnePixel", opaqueButOne(), 6});
  cases.push_back({"randomRgba", randomBytes(256, 256, false), 6});
  cases.push_back({"oneColumn", randomBytes(1, 300, false), 6});
  cases.push_back({"oneRow", randomBytes(700, 1, true), 2});
  return cases;
}

class PngRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(PngRoundTrip, ChunksAndPixels) {
  const RoundTrip& c = GetParam();
  std::string png;
  ASSERT_TRUE(encodePng(c.image, appendTo(png)));

  std::vector<Chunk> chunks = chunksOf(png);
  std::vector<std::string> types;
  for (const Chunk& chunk : chunks) types.push_back(chunk.type);
  // Fatal, because the checks below index chunks 0 to 2.
  ASSERT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  const std::string& ihdr = chunks[0].data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(be32(ihdr, 0), static_cast<std::uint32_t>(c.image.width()));
  EXPECT_EQ(be32(ihdr, 4), static_cast<std::uint32_t>(c.image.height()));
  // bit depth 8, colour type, deflate, filter method 0, no interlace
  EXPECT_EQ(ihdr.substr(8), std::string({8, static_cast<char>(c.colourType), 0, 0, 0}));
  // zlib header of deflate's default level
  EXPECT_EQ(chunks[1].data.substr(0, 2), "\x78\x9c");
  EXPECT_EQ(chunks[2].data, "");

  Decoded decoded = decodeWithPillow(png);
  EXPECT_EQ(decoded.mode, c.colourType == 6 ? "RGBA" : "RGB");
  EXPECT_EQ(decoded.width, c.image.width());
  EXPECT_EQ(decoded.height, c.image.height());
  const auto& pix = c.image.pixels();
  // For colour type 2 each fourth byte is left out, as the file holds no alpha: {1, 2, 3, 255}
  // must come back as 1, 2, 3.
  std::string want;
  for (std::size_t i = 0; i < pix.size(); ++i) {
    if (c.colourType == 6 || i % 4 != 3) want.push_back(static_cast<char>(pix[i]));
  }
  // Fatal, because the three-iterator std::mismatch below would read past the end of a shorter
  // want.
  ASSERT_EQ(decoded.pixels.size(), want.size());
  auto [got, expected] = std::mismatch(decoded.pixels.begin(), decoded.pixels.end(), want.begin());
  EXPECT_TRUE(got == decoded.pixels.end())
      << "first differing byte " << got - decoded.pixels.begin();
}

INSTANTIATE_TEST_SUITE_P(Images, PngRoundTrip, testing::ValuesIn(roundTrips()),
                         [](const auto& info) { return info.param.name; });

// A first run counts the writes and keeps the whole output. Then each write in turn is made to
// fail, so no position is left untried however many there are.
TEST(PngSink, FailureAtEachWriteIsReturnedAndEndsTheWrites) {
  Image img = captchaLike();
  std::string whole;
  int writes = 0;
  ASSERT_TRUE(encodePng(img, [&](std::string_view bytes) -> std::expected<void, std::string> {
    ++writes;
    whole.append(bytes);
    return {};
  }));
  ASSERT_GE(writes, 1);
  for (int failing = 1; failing <= writes; ++failing) {
    int calls = 0;
    std::string written;
    auto result = encodePng(img, [&](std::string_view bytes) -> std::expected<void, std::string> {
      if (++calls == failing) return std::unexpected("disk full: write " + std::to_string(calls));
      written.append(bytes);
      return {};
    });
    ASSERT_FALSE(result) << "failing write " << failing;
    EXPECT_EQ(result.error(), "disk full: write " + std::to_string(failing));
    // The encoder must stop at the refused write, and its earlier writes must be a prefix of the
    // full output.
    EXPECT_EQ(calls, failing);
    EXPECT_EQ(written, whole.substr(0, written.size()));
  }
}

// The sizes in the messages are those the image reports: a width of -3 is held as 0, hence 0x4.
TEST(PngFailure, EmptyImagesAreRefusedWithoutWriting) {
  struct Case {
    std::int64_t width, height;
    std::string error;
  } cases[] = {
      {0, 5, "png: cannot encode an empty image (0x5)"},
      {7, 0, "png: cannot encode an empty image (7x0)"},
      {0, 0, "png: cannot encode an empty image (0x0)"},
      {-3, 4, "png: cannot encode an empty image (0x4)"},
  };
  for (const Case& c : cases) {
    int calls = 0;
    auto result = encodePng(Image(c.width, c.height),
                            [&](std::string_view) -> std::expected<void, std::string> {
                              ++calls;
                              return {};
                            });
    ASSERT_FALSE(result) << c.width << "x" << c.height;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(calls, 0);
  }
}

// On a new thread, which has no compressor yet. Another thread may hold one: that is safe here
// because both allocators free with std::free.
TEST(PngFailure, CompressorAllocationFailureWritesNothingAndIsRetried) {
  int calls = 0;
  Sink counting = [&](std::string_view) -> std::expected<void, std::string> {
    ++calls;
    return {};
  };
  // Both start out as successes, so the check that failed holds an error passes only if the thread
  // really stored one.
  std::expected<void, std::string> failed, retried;
  std::string png;
  std::thread([&] {
    libdeflate_set_memory_allocator([](std::size_t) -> void* { return nullptr; }, std::free);
    failed = encodePng(Image(4, 4), counting);
    // The allocator setting is process-wide, so it goes back to malloc before the retry and before
    // other tests compress.
    libdeflate_set_memory_allocator(std::malloc, std::free);
    retried = encodePng(Image(4, 4), appendTo(png));
  }).join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "png: libdeflate could not allocate a compressor");
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace captcha
