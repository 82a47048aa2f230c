/*
 * Converts a rate setting to a Rate by splitting it at the first slash and reading both sides with
 * parseWhole. Anything that fits no accepted form falls through to the single error return at the
 * end, which quotes the text as it was given, untrimmed.
 */
#include "abuse/rate.h"

#include <charconv>
#include <optional>

#include "abuse/text.h"

namespace abuse {

namespace {

// Decimal digits only: from_chars alone would also take a leading '-'.
std::optional<std::uint32_t> parseWhole(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;  // out of range
  return v;
}

}  // namespace

std::expected<Rate, std::string> parseRate(std::string_view key, std::string_view text,
                                           Rate fallback) {
  auto s = ascii::trimBlanks(text);
  if (s.empty()) return fallback;
  auto slash = s.find('/');
  auto count = parseWhole(s.substr(0, slash));
  // A lone "0" gets a period of 1 to keep the divisor nonzero; a lone "5" has no period and ends
  // in the error.
  if (count && slash == std::string_view::npos && *count == 0) return Rate{0, 1};
  if (count && slash != std::string_view::npos) {
    // A second slash stays in this part, so "10/60/5" fails on "60/5".
    auto seconds = parseWhole(s.substr(slash + 1));
    if (seconds && *seconds >= 1) return Rate{*count, *seconds};
  }
  return std::unexpected(std::string(key) + ": \"" + std::string(text) +
                         "\" is not a rate (want N/S: N requests per S seconds, whole numbers, "
                         "S at least 1; or 0 for no limit)");
}

}  // namespace abuse
