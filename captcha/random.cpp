#include "random.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <random>

namespace captcha {
namespace {

// One generator for the whole package, behind its own lock.
class SharedGenerator {
 public:
  SharedGenerator() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    engine_.seed(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  }

  std::mutex& mutex() { return mutex_; }

  // The draws themselves; the caller holds the lock.
  std::uint64_t nextLocked() {
    ++draws_;
    return engine_();
  }
  // Draws below a multiple of n and reduces, so every remainder is equally likely.
  std::uint64_t belowLocked(std::uint64_t n) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t limit = max - (max % n + 1) % n;
    ++draws_;
    std::uint64_t x;
    do {
      x = engine_();
    } while (x > limit);
    return x % n;
  }

  void seed(std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    engine_.seed(seed);
    draws_ = 0;
  }

  std::uint64_t draws() {
    std::lock_guard lock(mutex_);
    return draws_;
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
  std::uint64_t draws_ = 0;
};

// Seeded when the program starts.
SharedGenerator generator;

}  // namespace

RandomBatch::RandomBatch() {
  generator.mutex().lock();
}
RandomBatch::~RandomBatch() {
  generator.mutex().unlock();
}

std::int64_t RandomBatch::randomInt(std::int64_t n) {
  if (n < 1) n = 1;  // callers keep n ≥ 1; a bound of 1 still takes its draw
  return static_cast<std::int64_t>(generator.belowLocked(static_cast<std::uint64_t>(n)));
}

double RandomBatch::randomFloat() {
  // The top 53 bits, scaled into [0, 1).
  return static_cast<double>(generator.nextLocked() >> 11) * 0x1.0p-53;
}

std::int64_t randomInt(std::int64_t n) {
  return RandomBatch().randomInt(n);
}
double randomFloat() {
  return RandomBatch().randomFloat();
}

void seedForTesting(std::uint64_t seed) {
  generator.seed(seed);
}
std::uint64_t drawsSinceSeed() {
  return generator.draws();
}

}  // namespace captcha
