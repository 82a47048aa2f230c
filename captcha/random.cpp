#include "random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#include "chacha20.h"
#include "seam/failure_seam.h"

namespace captcha {
namespace {

constexpr std::size_t kBufferedWords = kChachaBlocks * 16 / 2;

// One thread's generator. Constant-initialised, so reaching it costs no guard; it gets its key
// on the first refill. The 64-bit block counter cannot wrap within a thread's life, so one key
// serves the thread for good.
struct ThreadGenerator {
  std::uint64_t words[kBufferedWords] = {};
  std::size_t next = kBufferedWords;  // buffer empty
  bool keyed = false;
  bool testing = false;  // draw from testEngine instead; next stays at the end
  ChachaKey key = {};
  std::uint64_t counter = 0;
  std::uint64_t draws = 0;
};

constinit thread_local ThreadGenerator generator;
thread_local std::unique_ptr<std::mt19937_64> testEngine;

// See failKeyingForTesting.
constinit seam::FailureSeam keyingFailure;

std::expected<void, std::string> keyGenerator(ThreadGenerator& g) {
  auto failure = [](const std::string& why) {
    return std::unexpected("captcha: no secure random source: " + why);
  };
  if (std::optional<std::string> injected = keyingFailure.failure()) return failure(*injected);
  char* out = reinterpret_cast<char*>(g.key.data());
  std::size_t filled = 0;
  while (filled < sizeof g.key) {
    const ssize_t got = ::getrandom(out + filled, sizeof g.key - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(std::generic_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  g.keyed = true;
  g.counter = 0;
  return {};
}

[[gnu::noinline]] std::uint64_t refill(ThreadGenerator& g) {
  if (g.testing) return (*testEngine)();
  if (!g.keyed) {
    if (auto keyed = keyGenerator(g); !keyed) {
      std::fprintf(stderr, "%s\n", keyed.error().c_str());
      std::abort();
    }
  }
  const auto blocks = chacha20Blocks(g.key, g.counter, 0);
  g.counter += kChachaBlocks;
  std::size_t at = 0;
  for (const ChachaBlock& block : blocks) {
    for (std::size_t i = 0; i < block.size(); i += 2) {
      g.words[at++] = block[i] | std::uint64_t{block[i + 1]} << 32;
    }
  }
  g.next = 1;
  return g.words[0];
}

std::uint64_t nextWord(ThreadGenerator& g) {
  if (g.next < kBufferedWords) [[likely]] {
    return g.words[g.next++];
  }
  return refill(g);
}

}  // namespace

std::int64_t randomInt(std::int64_t n) {
  if (n < 1) n = 1;  // callers keep n ≥ 1; a bound of 1 still takes its draw
  ThreadGenerator& g = generator;
  ++g.draws;
  // Draws below a multiple of n and reduces, so every remainder is equally likely.
  const auto bound = static_cast<std::uint64_t>(n);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t limit = max - (max % bound + 1) % bound;
  std::uint64_t x;
  do {
    x = nextWord(g);
  } while (x > limit);
  return static_cast<std::int64_t>(x % bound);
}

double randomFloat() {
  ThreadGenerator& g = generator;
  ++g.draws;
  // The top 53 bits, scaled into [0, 1).
  return static_cast<double>(nextWord(g) >> 11) * 0x1.0p-53;
}

std::expected<void, std::string> keyThisThread() {
  ThreadGenerator& g = generator;
  if (g.keyed || g.testing) return {};
  return keyGenerator(g);
}

void seedForTesting(std::uint64_t seed) {
  ThreadGenerator& g = generator;
  if (!testEngine) testEngine = std::make_unique<std::mt19937_64>();
  testEngine->seed(seed);
  g.testing = true;
  g.next = kBufferedWords;
  g.draws = 0;
}

std::uint64_t drawsSinceSeed() {
  return generator.draws;
}

void failKeyingForTesting(std::optional<std::string> errorText) {
  keyingFailure.set(std::move(errorText));
}

}  // namespace captcha
