// The ChaCha20 block function, in its original layout: a 64-bit block counter in words 12 and
// 13 and a 64-bit nonce in words 14 and 15. Four consecutive blocks are made at once, so the
// compiler can run them side by side in one vector register per state word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace captcha {

inline constexpr std::size_t kChachaBlocks = 4;

using ChachaKey = std::array<std::uint32_t, 8>;
using ChachaBlock = std::array<std::uint32_t, 16>;

// Key-stream blocks counter, counter + 1, ..., counter + kChachaBlocks − 1, in order.
std::array<ChachaBlock, kChachaBlocks> chacha20Blocks(const ChachaKey& key, std::uint64_t counter,
                                                      std::uint64_t nonce);

}  // namespace captcha
