/*
 * Turns the text of a setting into a number or a truth value, or into an error saying why it was
 * refused. Both readers fetch the text by key, trim it, give the fallback if nothing is left, and
 * then parse. A refusal goes through valueError, which looks the key up again for its text and
 * origin.
 */
#include "config/values.h"

#include <algorithm>
#include <charconv>

#include "config/document.h"
#include "text/ascii.h"

namespace config {

std::optional<std::uint64_t> wholeNumber(std::string_view digits) {
  // from_chars alone would also take a leading '-'.
  if (digits.empty() || !std::ranges::all_of(digits, ascii::isDigit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the largest value and gives
  // nullopt, not a wrapped 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string valueError(const Config& configuration, std::string_view key, std::string_view reason) {
  // Quotes the text as get returns it, before the readers' trimming, so stray blanks show.
  std::string text = std::string(key) + " = " + detail::quote(configuration.get(key));
  if (std::string origin = configuration.origin(key); !origin.empty()) {
    text += " (" + origin + ")";
  }
  return text + ": " + std::string(reason);
}

std::expected<std::uint64_t, std::string> readWholeNumber(const Config& configuration,
                                                          std::string_view key,
                                                          std::uint64_t fallback,
                                                          std::uint64_t least, std::uint64_t most) {
  const std::string text = configuration.get(key);
  const std::string_view value = ascii::trimBlanks(text);
  // The fallback is not checked against least and most, so 0 can come back from a range starting
  // at 1.
  if (value.empty()) return fallback;
  const std::optional<std::uint64_t> number = wholeNumber(value);
  if (number && *number >= least && *number <= most) return *number;
  return std::unexpected(valueError(
      configuration, key,
      "not a whole number from " + std::to_string(least) + " to " + std::to_string(most)));
}

std::expected<bool, std::string> readTruth(const Config& configuration, std::string_view key,
                                           bool fallback) {
  const std::string text = configuration.get(key);
  const std::string_view value = ascii::trimBlanks(text);
  if (value.empty()) return fallback;
  // Compared as text, so 01 is refused here though wholeNumber reads it as 1.
  if (value == "1" || ascii::equalsIgnoreCase(value, "true")) return true;
  if (value == "0" || ascii::equalsIgnoreCase(value, "false")) return false;
  return std::unexpected(
      valueError(configuration, key, "not true or false (want true, false, 1 or 0)"));
}

}  // namespace config
