// Cost of one audio captcha (the speech of a six-character challenge spoken twice, noise, WAV)
// next to one image captcha (New(500, 100) + WriteImage), measured side by side in one run;
// then the audio clips per second with several threads asking at once, which the speech
// library's one lock serialises.
//
// Usage: bench_audio [clips (40)] [threads (4)]
// Prints "audio_ms <median>", "image_ms <median>", "audio_over_image <ratio>", "wav_bytes <n>",
// "clip_seconds <s>", "serial_clips_per_s <n>" and "threaded_clips_per_s <n>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "accounts/audio.h"
#include "captcha/captcha.h"
#include "speech/speech.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string oneClip(const std::string& text) {
  auto clip = speech::synthesize(accounts::spelledOut(text), 130);
  if (!clip) {
    std::fprintf(stderr, "synthesis failed: %s\n", clip.error().c_str());
    std::exit(1);
  }
  speech::pad(*clip, 300, 300);
  speech::addNoise(*clip, 900, 42);
  return speech::wavFile(*clip);
}

}  // namespace

int main(int argc, char** argv) {
  int clips = argc > 1 ? std::atoi(argv[1]) : 40;
  int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  if (clips < 1 || threads < 1) {
    std::fprintf(stderr, "usage: %s [clips] [threads]\n", argv[0]);
    return 2;
  }
  oneClip("warmup");  // the library loads its voice on first use

  std::vector<double> audio, image;
  std::size_t wavBytes = 0;
  for (int i = 0; i < clips; ++i) {
    auto challenge = captcha::New(500, 100);
    if (!challenge) return 1;
    auto start = Clock::now();
    std::string wav = oneClip(challenge->Text);
    audio.push_back(millisSince(start));
    wavBytes = wav.size();

    start = Clock::now();
    auto drawn = captcha::New(500, 100);
    std::string png;
    if (!drawn || !drawn->WriteImage(captcha::appendTo(png))) return 1;
    image.push_back(millisSince(start));
  }
  double audioMs = median(audio);
  double imageMs = median(image);
  std::printf("audio_ms %.2f\nimage_ms %.2f\naudio_over_image %.1f\n", audioMs, imageMs,
              audioMs / imageMs);
  std::printf("wav_bytes %zu\nclip_seconds %.1f\n", wavBytes,
              static_cast<double>(wavBytes - 44) / 2 / 22050);

  auto start = Clock::now();
  for (int i = 0; i < clips; ++i) oneClip("Ab3dE9");
  std::printf("serial_clips_per_s %.1f\n", clips / (millisSince(start) / 1000));

  start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([clips, threads] {
      for (int i = 0; i < clips / threads; ++i) oneClip("Ab3dE9");
    });
  }
  for (auto& thread : pool) thread.join();
  std::printf("threaded_clips_per_s %.1f (%d threads)\n",
              (clips / threads * threads) / (millisSince(start) / 1000), threads);
  return 0;
}
