// Speech synthesis into a WAV file, over the eSpeak NG library.
//
// eSpeak NG keeps its voice, its buffers and its callback in process-wide state and is not
// safe for concurrent use, so every synthesis here takes one process-wide lock: clips are made
// one at a time, whichever thread asks. Everything else is plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace speech {

// Mono 16-bit PCM samples at sampleRate samples per second.
struct Clip {
  int sampleRate = 0;
  std::vector<std::int16_t> samples;
};

// Speaks ssml (a <speak> document; <say-as interpret-as="characters"> and <break> are the
// elements this service uses) with the English voice at wordsPerMinute. The library is
// initialised on the first call; when its voice data cannot be loaded, this and every later
// call fail with the same text. Serialised (see above).
std::expected<Clip, std::string> synthesize(std::string_view ssml, int wordsPerMinute);

// Adds white noise, uniform in [-amplitude, amplitude], to every sample (clamped to 16 bits),
// drawn from a generator seeded with seed.
void addNoise(Clip& clip, int amplitude, std::uint64_t seed);

// Appends silence of the given length at both ends, so the noise starts before the speech.
void pad(Clip& clip, int leadMilliseconds, int tailMilliseconds);

// The clip as a RIFF/WAVE file: one "fmt " chunk (PCM, 1 channel, 16 bits) and one "data"
// chunk, little-endian.
std::string wavFile(const Clip& clip);

}  // namespace speech
