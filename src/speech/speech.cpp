#include "speech/speech.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

// eSpeak NG 1.51 makes an audio device object in every output mode, synthesis into memory
// included, and its PulseAudio back end connects to the sound server as it does (and makes
// ~/.config/pulse). This service only ever synthesises into memory, so it makes no device:
// the dynamic linker binds eSpeak's call to this definition before pcaudiolib's own. eSpeak
// plays nothing without one.
extern "C" struct audio_object* create_audio_device_object(const char* /*device*/,
                                                           const char* /*application*/,
                                                           const char* /*description*/) {
  return nullptr;
}

namespace speech {
namespace {

// eSpeak NG is one process-wide synthesiser: this lock guards its initialisation, its
// parameters and every synthesis.
std::mutex engineMutex;
// Set before the attempt, so a failed start is never retried.
bool engineTried = false;
// Empty after a start that worked; otherwise the text each later call returns.
std::optional<std::string> engineFailure;
int engineSampleRate = 0;

// eSpeak hands the samples to one process-wide callback; the clip being made rides in the
// synthesis call's user data.
int collectSamples(short* wav, int count, espeak_EVENT* events) {
  // eSpeak passes a null wav to mark the end of a synthesis; returning 0 tells it to carry on.
  if (wav == nullptr || count <= 0) return 0;
  auto* clip = static_cast<Clip*>(events->user_data);
  clip->samples.insert(clip->samples.end(), wav, wav + count);
  return 0;
}

// Caller holds engineMutex.
std::optional<std::string> startEngine() {
  if (engineTried) return engineFailure;
  engineTried = true;
  // Without DONT_EXIT the library ends the process when its voice data is missing.
  int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) {
    engineFailure = "eSpeak NG could not load its voice data";
    return engineFailure;
  }
  if (espeak_SetVoiceByName("en") != EE_OK) {
    engineFailure = "eSpeak NG has no English voice";
    return engineFailure;
  }
  espeak_SetSynthCallback(collectSamples);
  engineSampleRate = rate;
  return std::nullopt;
}

// Lowest byte first: 44100 (0xAC44) in 2 bytes goes out as 0x44, 0xAC.
void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::expected<Clip, std::string> synthesize(std::string_view ssml, int wordsPerMinute) {
  std::lock_guard lock(engineMutex);
  if (auto failure = startEngine()) return std::unexpected(*failure);
  if (espeak_SetParameter(espeakRATE, wordsPerMinute, 0) != EE_OK) {
    return std::unexpected("eSpeak NG refused the speaking rate");
  }
  Clip clip;
  clip.sampleRate = engineSampleRate;
  // espeak_Synth reads a NUL-terminated text.
  std::string text(ssml);
  // Playback mode is synchronous, so the callback has delivered every sample by the time this
  // returns; that is why a pointer to the local clip is enough.
  espeak_ERROR status = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                     espeakCHARS_UTF8 | espeakSSML, nullptr, &clip);
  if (status != EE_OK) return std::unexpected("eSpeak NG failed to synthesise");
  if (clip.samples.empty()) return std::unexpected("eSpeak NG produced no samples");
  return clip;
}

void addNoise(Clip& clip, int amplitude, std::uint64_t seed) {
  // splitmix64: fast, and one draw per sample is all the noise needs.
  std::uint64_t state = seed;
  auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  // Counts the values in the range: amplitude 3 gives 7, so the remainder 0..6 less 3 lands in
  // -3..3.
  const std::uint64_t span = 2 * static_cast<std::uint64_t>(std::max(amplitude, 0)) + 1;
  for (std::int16_t& sample : clip.samples) {
    int noise = static_cast<int>(next() % span) - amplitude;
    // The sum is made in int and clamped, so 32767 + 3 stays 32767 instead of wrapping to a
    // negative sample.
    int mixed = std::clamp(sample + noise, int{std::numeric_limits<std::int16_t>::min()},
                           int{std::numeric_limits<std::int16_t>::max()});
    sample = static_cast<std::int16_t>(mixed);
  }
}

void pad(Clip& clip, int leadMilliseconds, int tailMilliseconds) {
  auto samplesFor = [&clip](int ms) {
    // The product is 64-bit because rate times milliseconds can pass the int range. Fractions are
    // dropped: 22050 Hz for 250 ms gives 5512 samples. Negative lengths count as 0.
    return static_cast<std::size_t>(std::int64_t{clip.sampleRate} * std::max(ms, 0) / 1000);
  };
  clip.samples.insert(clip.samples.begin(), samplesFor(leadMilliseconds), 0);
  clip.samples.insert(clip.samples.end(), samplesFor(tailMilliseconds), 0);
}

std::string wavFile(const Clip& clip) {
  constexpr std::uint32_t kChannels = 1;
  constexpr std::uint32_t kBitsPerSample = 16;
  constexpr std::uint32_t kBlockAlign = kChannels * kBitsPerSample / 8;
  const auto dataBytes = static_cast<std::uint32_t>(clip.samples.size() * kBlockAlign);
  const auto rate = static_cast<std::uint32_t>(clip.sampleRate);

  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  // The RIFF size leaves out its own 8 bytes of id and size: 44 header bytes less 8 is 36.
  appendLittleEndian(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  appendLittleEndian(out, 16, 4);  // fmt chunk size
  appendLittleEndian(out, 1, 2);   // PCM
  appendLittleEndian(out, kChannels, 2);
  appendLittleEndian(out, rate, 4);
  appendLittleEndian(out, rate * kBlockAlign, 4);  // bytes per second
  appendLittleEndian(out, kBlockAlign, 2);
  appendLittleEndian(out, kBitsPerSample, 2);
  out += "data";
  appendLittleEndian(out, dataBytes, 4);
  for (std::int16_t sample : clip.samples) {
    appendLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
  }
  return out;
}

}  // namespace speech
