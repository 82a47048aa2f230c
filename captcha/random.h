// The package's shared pseudo-random generator: seeded once at start from the time in
// nanoseconds; every draw is serialised by its own lock. Safe for concurrent use.
#pragma once

#include <cstdint>

namespace captcha {

// A uniform whole number r with 0 ≤ r < n, for n ≥ 1 (no modulo bias).
std::int64_t randomInt(std::int64_t n);
// A uniform real r with 0 ≤ r < 1.
double randomFloat();

// For tests: restart the generator from seed, and count the draws made since.
void seedForTesting(std::uint64_t seed);
std::uint64_t drawsSinceSeed();

}  // namespace captcha
