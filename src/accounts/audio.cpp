#include "accounts/audio.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "http/reply.h"
#include "log.h"
#include "metrics/metrics.h"
#include "secure_random.h"
#include "session/middleware.h"
#include "speech/speech.h"
#include "text/ascii.h"

namespace accounts {
namespace {

// Slower than the library's 175 words a minute: each character is a word here.
constexpr int kWordsPerMinute = 130;
// Loud enough to blur a clean recording, quiet next to speech peaks of 10000 and more.
constexpr int kNoiseAmplitude = 900;

void appendSpoken(std::string& out, char c) {
  if (ascii::isUpper(c)) out += "capital ";
  if (ascii::isLower(c)) out += "small ";
  out += "<say-as interpret-as=\"characters\">";
  // The captcha's own characters are letters and digits; anything else goes as a character
  // reference, so that it can never be read as markup.
  if (ascii::isAlnum(c)) {
    out += c;
  } else {
    out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
  }
  out += "</say-as><break time=\"600ms\"/>";
}

std::uint64_t noiseSeed() {
  char bytes[sizeof(std::uint64_t)] = {};
  if (!secure_random::fill(bytes)) {
    // The noise only has to differ from clip to clip; the clock does that too.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::uint64_t seed = 0;
  std::memcpy(&seed, bytes, sizeof seed);
  return seed;
}

}  // namespace

std::string spelledOut(std::string_view text) {
  std::string ssml = "<speak>";
  for (int round = 0; round < 2; ++round) {
    if (round == 1) ssml += "<break time=\"1200ms\"/>again: <break time=\"600ms\"/>";
    for (char c : text) appendSpoken(ssml, c);
  }
  ssml += "</speak>";
  return ssml;
}

void handleSignupAudio(http::Context& ctx, const Guard& guard) {
  // Before the synthesis, which is what a flood of this route costs.
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Challenge)) return;
  std::optional<std::string> characters = session::sessionOf(ctx).get("captcha");
  if (!characters || characters->empty()) {
    return http::textReply(ctx, 403, "No sign-up challenge in this session: load /signup first");
  }

  auto clip = speech::synthesize(spelledOut(*characters), kWordsPerMinute);
  metrics::service().audioClips.add();
  if (!clip) {
    console::errorLine("[ERROR] Failed to synthesise captcha audio at", clip.error());
    return http::textReply(ctx, 500, "Failed to synthesise captcha audio");
  }
  speech::pad(*clip, 300, 300);
  speech::addNoise(*clip, kNoiseAmplitude, noiseSeed());

  ctx.response.setHeader("Cache-Control", "no-store");
  http::beginReply(ctx, 200, "audio/wav");
  ctx.response.write(speech::wavFile(*clip));
}

}  // namespace accounts
