// The package's random draws. Every thread has its own generator, a ChaCha20 key stream whose
// key comes from the operating system's secure random source (getrandom(2)) at the thread's
// first draw. No draw follows from the time, from another thread's draws or from earlier
// images, and no draw takes a lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace captcha {

// A uniform whole number r with 0 ≤ r < n (no modulo bias). An n below 1 counts as 1, so the
// result is then 0.
std::int64_t randomInt(std::int64_t n);
// A uniform real r with 0 ≤ r < 1.
double randomFloat();

// Keys the calling thread's generator if it has no key yet, or gives the secure source's
// failure. New calls it before drawing, so a thread that cannot get a key draws nothing and
// New fails. A draw on a thread without a key (only New's internals draw) keys it first, and
// ends the process with a message on stderr if it cannot: it never falls back to a guessable
// seed.
std::expected<void, std::string> keyThisThread();

// For tests: from now on the calling thread draws from mt19937_64 started from seed, for
// reproducible images, and counts its draws from 0. Other threads are not affected.
void seedForTesting(std::uint64_t seed);
// The calling thread's draws (one per randomInt or randomFloat) since its seedForTesting, or
// since it started.
std::uint64_t drawsSinceSeed();
// For tests: with a text, keying fails with it (process-wide); nullopt restores getrandom.
void failKeyingForTesting(std::optional<std::string> errorText);

}  // namespace captcha
