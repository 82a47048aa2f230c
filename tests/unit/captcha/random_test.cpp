// The captcha's random source: per-thread, keyed from the secure source, reproducible only
// through the test seam, which still gives the sequences a seed always gave.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "captcha/captcha.h"
#include "captcha/chacha20.h"
#include "captcha/random.h"

// The children of StartTimeGivesNothingAway run under a fixed clock: the start time an
// attacker would know exactly. Everyone else gets the real one.
extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
  if (const char* fixed = std::getenv("QUILLON_TEST_FIXED_CLOCK_NS")) {
    const long long ns = std::atoll(fixed);
    ts->tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts->tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return 0;
  }
  return static_cast<int>(::syscall(SYS_clock_gettime, clock, ts));
}

namespace captcha {
namespace {

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// The first draws of a thread that was never seeded.
std::vector<std::int64_t> freshThreadDraws() {
  std::vector<std::int64_t> draws;
  std::thread([&] {
    for (int i = 0; i < 4; ++i) draws.push_back(randomInt(std::int64_t{1} << 62));
  }).join();
  return draws;
}

TEST(Chacha20, MatchesTheReferenceKeyStream) {
  // Key 00 01 … 1f, block counter 1 with 0x09000000 in the counter's high word, nonce
  // 0x4a000000: the published ChaCha20 block test vector. Blocks 2 to 4 come from the same key
  // stream (OpenSSL's chacha20 cipher over zeros).
  ChachaKey key;
  for (std::uint32_t i = 0; i < 8; ++i) {
    key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  }
  auto blocks = chacha20Blocks(key, 0x09000000'00000001, 0x4a000000);
  EXPECT_EQ(blocks[0],
            (ChachaBlock{0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                         0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                         0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2}));
  EXPECT_EQ(blocks[1][0], 0x7783880au);
  EXPECT_EQ(blocks[1][15], 0x3baf864cu);
  EXPECT_EQ(blocks[2][0], 0xcbbdbfdcu);
  EXPECT_EQ(blocks[2][15], 0x0ea01b5du);
  EXPECT_EQ(blocks[3][0], 0x0d9fd069u);
  EXPECT_EQ(blocks[3][15], 0xd81a6e7fu);
}

TEST(Random, SeededThreadsGiveTheSequencesTheyAlwaysGave) {
  // Recorded from the generator before it became per thread: mt19937_64 from 7. The large
  // bound rejects about one word in four (the third, fourth and seventh here), so these also
  // pin the rejection, the reduction and the top-53-bit scaling.
  seedForTesting(7);
  std::vector<std::int64_t> small, large;
  for (int i = 0; i < 4; ++i) small.push_back(randomInt(62));
  for (int i = 0; i < 8; ++i) large.push_back(randomInt((std::int64_t{1} << 62) + 1));
  EXPECT_EQ(small, (std::vector<std::int64_t>{9, 44, 2, 24}));
  EXPECT_EQ(large, (std::vector<std::int64_t>{2606000371313139421, 1016289395134552428,
                                              132043062551466976, 4019650396926626530,
                                              1774369821781910255, 2719888562438851438,
                                              1079664256589681149, 996219446821653960}));
  EXPECT_EQ(randomInt(1), 0);
  EXPECT_EQ(randomInt(0), 0);  // taken as 1, and still a draw
  EXPECT_EQ(randomFloat(), 0x1.bbab75c21eb5fp-1);
  EXPECT_EQ(randomFloat(), 0x1.1208b697ac91ep-2);
  EXPECT_EQ(randomFloat(), 0x1.3dba3f307ab0fp-1);
  EXPECT_EQ(randomInt(INT64_MAX), 5392342812574633292);
  EXPECT_EQ(drawsSinceSeed(), 18u);  // one per call, however many words were rejected

  seedForTesting(42);
  auto data = New(500, 100);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->Text, "OYiaLw");
  EXPECT_EQ(fnv1a(data->image().pixels()), 0xcbf353862869c69eu);
  EXPECT_EQ(drawsSinceSeed(), 8980u);
}

TEST(Random, ReseedingReproducesAndLeavesOtherThreadsAlone) {
  seedForTesting(99);
  std::vector<std::int64_t> first, second;
  for (int i = 0; i < 100; ++i) first.push_back(randomInt(1000));

  // Another thread seeded the same way draws the same; one never seeded draws its own.
  std::vector<std::int64_t> seededElsewhere;
  std::thread([&] {
    seedForTesting(99);
    for (int i = 0; i < 100; ++i) seededElsewhere.push_back(randomInt(1000));
  }).join();
  std::vector<std::int64_t> unseeded;
  std::thread([&] {
    for (int i = 0; i < 100; ++i) unseeded.push_back(randomInt(1000));
    EXPECT_EQ(drawsSinceSeed(), 100u);
  }).join();

  seedForTesting(99);
  for (int i = 0; i < 100; ++i) second.push_back(randomInt(1000));
  EXPECT_EQ(first, second);
  EXPECT_EQ(seededElsewhere, first);
  EXPECT_NE(unseeded, first);
}

TEST(Random, FreshThreadsDrawTheirOwnSequences) {
  // Each thread gets its own key: started together or one after the other, no two agree.
  std::vector<std::vector<std::int64_t>> runs(8);
  std::vector<std::thread> threads;
  for (auto& run : runs) {
    threads.emplace_back([&run] {
      for (int i = 0; i < 4; ++i) run.push_back(randomInt(std::int64_t{1} << 62));
    });
  }
  for (auto& thread : threads) thread.join();
  runs.push_back(freshThreadDraws());
  runs.push_back(freshThreadDraws());
  for (std::size_t a = 0; a < runs.size(); ++a) {
    for (std::size_t b = a + 1; b < runs.size(); ++b) EXPECT_NE(runs[a], runs[b]) << a << b;
  }
}

TEST(Random, StartTimeGivesNothingAway) {
  // Two processes started at the same nanosecond, as an attacker who probed the start time
  // assumes: their first answers must differ.
  if (std::getenv("QUILLON_TEST_FIXED_CLOCK_NS")) {
    auto data = New(500, 100);
    ASSERT_TRUE(data) << data.error();
    std::printf("answer=%s\n", data->Text.c_str());
    return;
  }
  auto answerUnderFixedClock = [] {
    std::string command = "QUILLON_TEST_FIXED_CLOCK_NS=1766332800000000000 /proc/" +
                          std::to_string(::getpid()) +
                          "/exe --gtest_filter=Random.StartTimeGivesNothingAway 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << out;
    std::size_t at = out.find("answer=");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? std::string() : out.substr(at + 7, 6);
  };
  std::string first = answerUnderFixedClock();
  std::string second = answerUnderFixedClock();
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(second.size(), 6u);
  EXPECT_NE(first, second);
}

TEST(Random, NewFailsWhenNoKeyCanBeHad) {
  std::thread([] {
    failKeyingForTesting("Function not implemented");
    auto data = New(500, 100);
    failKeyingForTesting(std::nullopt);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "captcha: no secure random source: Function not implemented");
    // The thread stayed without a key and gets one on its next captcha.
    EXPECT_TRUE(New(500, 100));
  }).join();
}

TEST(RandomDeathTest, DrawingWithoutAKeyEndsTheProcess) {
  EXPECT_DEATH(std::thread([] {
                 failKeyingForTesting("Function not implemented");
                 randomInt(10);
               }).join(),
               "captcha: no secure random source: Function not implemented");
}

}  // namespace
}  // namespace captcha
