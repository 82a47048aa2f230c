// How hard a password is to guess, on zxcvbn's scale from 0 (guessed in under a thousand tries)
// to 4 (past ten thousand million), estimated with the zxcvbn library and its built-in
// dictionaries.
//
// Pure functions; safe for concurrent use (the library keeps no state between calls).
#pragma once

#include <string_view>

namespace accounts {

// The score of an estimate in bits. The library gives the estimate as bits, log2 of the
// guesses an attacker needs; the score is zxcvbn's own scale on those guesses: below 10^3 is
// 0, below 10^6 is 1, below 10^8 is 2, below 10^10 is 3, anything more is 4 (in bits: 9.97,
// 19.93, 26.58, 33.22).
int scoreOfEntropy(double bits);

// The score of password, with username (and its parts between full stops) counted as words an
// attacker tries first. Bytes from a NUL on are not looked at.
int passwordScore(std::string_view password, std::string_view username);

}  // namespace accounts
