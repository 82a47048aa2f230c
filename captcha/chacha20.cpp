/*
 * Computes four ChaCha20 blocks side by side: each of the sixteen state words is one vector whose
 * lane j belongs to block counter + j. chacha20Blocks mixes a copy of the input state with
 * quarterRound, then regroups the lanes into separate blocks. Nothing is kept between calls, so
 * the caller must advance the counter by four.
 */
#include "chacha20.h"

namespace captcha {
namespace {

// One state word across the four blocks: a vector register (GCC and Clang vector extensions),
// since the compiler does not reliably vectorise the plain loops.
using Lanes = std::uint32_t __attribute__((vector_size(4 * kChachaBlocks)));

// n must stay within 1 to 31, as a shift by 32 is undefined.
Lanes rotl(Lanes x, int n) {
  return (x << n) | (x >> (32 - n));
}

void quarterRound(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  a += b;
  d = rotl(d ^ a, 16);
  c += d;
  b = rotl(b ^ c, 12);
  a += b;
  d = rotl(d ^ a, 8);
  c += d;
  b = rotl(b ^ c, 7);
}

}  // namespace

std::array<ChachaBlock, kChachaBlocks> chacha20Blocks(const ChachaKey& key, std::uint64_t counter,
                                                      std::uint64_t nonce) {
  constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  Lanes input[16];
  for (std::size_t i = 0; i < 4; ++i) input[i] = Lanes{} + kSigma[i];
  for (std::size_t i = 0; i < 8; ++i) input[4 + i] = Lanes{} + key[i];
  for (std::size_t j = 0; j < kChachaBlocks; ++j) {
    // The 64-bit sum carries into word 13: from counter 0xFFFFFFFF, lane 1 gets words 0 and 1.
    const std::uint64_t block = counter + j;
    input[12][j] = static_cast<std::uint32_t>(block);
    input[13][j] = static_cast<std::uint32_t>(block >> 32);
  }
  input[14] = Lanes{} + static_cast<std::uint32_t>(nonce);
  input[15] = Lanes{} + static_cast<std::uint32_t>(nonce >> 32);

  Lanes x[16];
  for (std::size_t i = 0; i < 16; ++i) x[i] = input[i];
  for (int round = 0; round < 10; ++round) {
    quarterRound(x[0], x[4], x[8], x[12]);
    quarterRound(x[1], x[5], x[9], x[13]);
    quarterRound(x[2], x[6], x[10], x[14]);
    quarterRound(x[3], x[7], x[11], x[15]);
    // The calls above mix columns, these mix diagonals; ten passes make twenty rounds.
    quarterRound(x[0], x[5], x[10], x[15]);
    quarterRound(x[1], x[6], x[11], x[12]);
    quarterRound(x[2], x[7], x[8], x[13]);
    quarterRound(x[3], x[4], x[9], x[14]);
  }
  std::array<ChachaBlock, kChachaBlocks> out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Without adding the input back, the rounds could be run backwards to the key.
    const Lanes word = x[i] + input[i];
    for (std::size_t j = 0; j < kChachaBlocks; ++j) out[j][i] = word[j];
  }
  return out;
}

}  // namespace captcha
