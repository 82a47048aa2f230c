// Single-thread cost of one sign-up captcha: New(500, 100) + WriteImage into a string + base64,
// New alone, its random draws alone, and encodePng alone on one fixed captcha's pixels.
//
// Usage: bench_captcha <raw.rgba> [captchas (400)] [encodes (200)]
// Writes that captcha's RGBA pixels to <raw.rgba> and prints "captcha_us <median>",
// "new_us <median>" (New alone), "draws_us <median>" (as many draws as one captcha makes),
// "encode_us <median>", "png_bytes <n>", "width <w>" and "height <h>", for bench/captcha.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "captcha/captcha.h"
#include "captcha/png.h"
#include "captcha/random.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], kAlphabet[v & 63]};
  }
  if (std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], rest == 2 ? kAlphabet[v >> 6 & 63] : '=',
            '='};
  }
  return out;
}

template <typename F>
double medianMicros(int runs, F&& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <raw.rgba> [captchas] [encodes]\n", argv[0]);
    return 2;
  }
  const int captchas = argc > 2 ? std::max(1, std::atoi(argv[2])) : 400;
  const int encodes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
  if (base64("") != "" || base64("f") != "Zg==" || base64("fo") != "Zm8=" ||
      base64("foo") != "Zm9v" || base64("foob") != "Zm9vYg==") {
    std::fprintf(stderr, "base64 is wrong\n");
    return 1;
  }

  bool ok = true;
  // Warm up for half a second first: this machine's cores take a moment to reach full speed,
  // and each thread makes its font face and compressor on first use.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       std::chrono::steady_clock::now() < until;) {
    std::string png;
    auto data = captcha::New(500, 100);
    ok = ok && data && data->WriteImage(captcha::appendTo(png));
  }
  std::size_t encodedChars = 0;
  double perCaptcha = medianMicros(captchas, [&] {
    auto data = captcha::New(500, 100);
    std::string png;
    ok = ok && data && data->WriteImage(captcha::appendTo(png));
    encodedChars += base64(png).size();
  });

  double drawOnly = medianMicros(captchas, [&] { ok = ok && captcha::New(500, 100); });

  // A default captcha's 8980 draws (6 + 1785 × 5 + 2 × 9 + 1 + 6 × 5), shaped like its noise
  // dots: x, y, red, green, blue.
  std::int64_t drawn = 0;
  double draws = medianMicros(captchas, [&] {
    for (int dot = 0; dot < 8980 / 5; ++dot) {
      drawn += captcha::randomInt(500) + captcha::randomInt(100);
      for (int channel = 0; channel < 3; ++channel) drawn += captcha::randomInt(256);
    }
  });

  auto fixed = captcha::New(500, 100);
  if (!ok || !fixed) {
    std::fprintf(stderr, "a captcha failed: %s\n",
                 fixed ? "New or WriteImage" : fixed.error().c_str());
    return 1;
  }
  const captcha::Image& image = fixed->image();
  std::string png;
  double encode = medianMicros(encodes, [&] {
    png.clear();
    ok = ok && captcha::encodePng(image, captcha::appendTo(png));
  });
  if (!ok) {
    std::fprintf(stderr, "encodePng failed\n");
    return 1;
  }

  std::FILE* raw = std::fopen(argv[1], "wb");
  const auto& pix = image.pixels();
  if (!raw || std::fwrite(pix.data(), 1, pix.size(), raw) != pix.size() || std::fclose(raw) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf(
      "captcha_us %.1f\nnew_us %.1f\ndraws_us %.1f\nencode_us %.1f\npng_bytes %zu\nwidth "
      "%lld\nheight "
      "%lld\n",
      perCaptcha, drawOnly, draws, encode, png.size(), static_cast<long long>(image.width()),
      static_cast<long long>(image.height()));
  std::fprintf(stderr, "mean base64 length %.0f over %d captchas (draw sum %lld)\n",
               static_cast<double>(encodedChars) / captchas, captchas,
               static_cast<long long>(drawn));
  return 0;
}
