/*
 * Turns the text of a rate setting into a count and a period: both sides of the slash pass the
 * same 32-bit check, and a failed parse gains its error text only where the configuration is at
 * hand.
 */
#include "abuse/rate.h"

#include <limits>

#include "config/values.h"
#include "text/ascii.h"

namespace abuse {

namespace {

std::optional<std::uint32_t> part(std::string_view digits) {
  // Read as 64 bits first, so that 4294967296 is refused instead of wrapping to 0, which would
  // switch the limit off.
  std::optional<std::uint64_t> value = config::wholeNumber(digits);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::optional<Rate> parseRate(std::string_view text, Rate fallback) {
  auto s = ascii::trimBlanks(text);
  if (s.empty()) return fallback;
  // Only the first slash splits: "5/60/2" leaves "60/2" as the seconds, which is refused.
  auto slash = s.find('/');
  auto count = part(s.substr(0, slash));
  if (count && slash == std::string_view::npos && *count == 0) return Rate{0, 1};
  if (count && slash != std::string_view::npos) {
    auto seconds = part(s.substr(slash + 1));
    if (seconds && *seconds >= 1) return Rate{*count, *seconds};
  }
  return std::nullopt;
}

std::expected<Rate, std::string> readRate(const config::Config& configuration, std::string_view key,
                                          Rate fallback) {
  if (std::optional<Rate> rate = parseRate(configuration.get(key), fallback)) return *rate;
  return std::unexpected(config::valueError(
      configuration, key,
      "not a rate (want N/S: N requests per S seconds, whole numbers, S at least 1; or 0 for no "
      "limit)"));
}

}  // namespace abuse
