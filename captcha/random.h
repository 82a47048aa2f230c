// The package's shared pseudo-random generator: seeded once at start from the time in
// nanoseconds; every draw is serialised by its own lock. Safe for concurrent use.
#pragma once

#include <cstdint>

namespace captcha {

// A uniform whole number r with 0 ≤ r < n, for n ≥ 1 (no modulo bias).
std::int64_t randomInt(std::int64_t n);
// A uniform real r with 0 ≤ r < 1.
double randomFloat();

// Holds the generator's lock for a run of draws, so a loop of thousands of draws takes the
// lock once. The draws are the same as the free functions'; keep the run short.
class RandomBatch {
 public:
  RandomBatch();
  ~RandomBatch();
  RandomBatch(const RandomBatch&) = delete;
  RandomBatch& operator=(const RandomBatch&) = delete;

  std::int64_t randomInt(std::int64_t n);
  double randomFloat();
};

// For tests: restart the generator from seed, and count the draws made since.
void seedForTesting(std::uint64_t seed);
std::uint64_t drawsSinceSeed();

}  // namespace captcha
