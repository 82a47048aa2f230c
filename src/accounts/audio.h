// The sign-up captcha read aloud: the non-visual alternative to the image.
#pragma once

#include <string>
#include <string_view>

#include "accounts/guard.h"
#include "http/context.h"

namespace accounts {

// GET /signup/audio: the characters of the challenge this session's cookie holds, spoken one
// by one with their letter case ("capital C", "small c", digits as digits) and light noise, as
// a WAV file (audio/wav, no-store). Counts against the same per-client limit as GET /signup,
// since each clip costs a synthesis. Without a challenge in the session: 403 with a text.
// Runs on the worker pool; clips are synthesised one at a time process-wide (the speech
// library is not safe for concurrent use). Logs nothing of the characters.
void handleSignupAudio(http::Context& ctx, const Guard& guard);

// The speech markup that spells text: each character on its own, letters preceded by
// "capital" or "small", with a pause between characters; the whole sequence twice.
std::string spelledOut(std::string_view text);

}  // namespace accounts
