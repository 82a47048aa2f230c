/*
 * Turns zxcvbn's entropy estimate into a score from 0 to 4, with the user name's parts given to
 * the library as extra dictionary words.
 */
#include "accounts/password_strength.h"

#include <zxcvbn.h>

#include <cmath>
#include <string>
#include <vector>

namespace accounts {

int scoreOfEntropy(double bits) {
  // For example, 30 bits are about 9.03 here, which scores 3.
  const double log10Guesses = bits * std::log10(2.0);
  if (log10Guesses < 3) return 0;
  if (log10Guesses < 6) return 1;
  if (log10Guesses < 8) return 2;
  if (log10Guesses < 10) return 3;
  return 4;
}

int passwordScore(std::string_view password, std::string_view username) {
  std::vector<std::string> words;
  if (!username.empty()) words.emplace_back(username);
  for (std::size_t start = 0; start < username.size();) {
    std::size_t dot = username.find('.', start);
    if (dot == std::string_view::npos) dot = username.size();
    // Skips empty parts and a part that is the whole name: "anna" is listed once, "anna.b" adds
    // "anna" and "b".
    if (dot > start && dot - start < username.size()) {
      words.emplace_back(username.substr(start, dot - start));
    }
    start = dot + 1;
  }
  std::vector<const char*> dictionary;
  dictionary.reserve(words.size() + 1);
  // These pointers lead into words, which must not change until the match is done.
  for (const std::string& word : words) dictionary.push_back(word.c_str());
  dictionary.push_back(nullptr);
  const std::string text(password);
  return scoreOfEntropy(ZxcvbnMatch(text.c_str(), dictionary.data(), nullptr));
}

}  // namespace accounts
