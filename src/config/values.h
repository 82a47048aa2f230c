// The rules every setting's value is read by: whole numbers, truth values, and the error text
// that names a bad value, its key and where it was set.
//
// Pure functions over a Config; safe for concurrent use as the Config is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace config {

// A whole number as every setting writes it: decimal digits only (no sign, no "0x", no
// exponent, no blanks; leading zeros are decimal). nullopt for anything else, and for a number
// past 64 bits. The readers drop the spaces and tabs around a value before they look at it.
std::optional<std::uint64_t> wholeNumber(std::string_view digits);

// The error of a setting whose value is refused: its key, its value and where it was set,
// then why. Config.port = " 100" (/etc/quillon/config.json line 3): not a whole number from
// 1 to 65535. The origin is left out when nothing set the key.
std::string valueError(const Config& configuration, std::string_view key, std::string_view reason);

// A whole-number setting from least to most: spaces and tabs around it are dropped, the empty
// text (or a missing key) gives fallback, and anything else that is not a wholeNumber in range
// is refused with "not a whole number from <least> to <most>".
std::expected<std::uint64_t, std::string> readWholeNumber(const Config& configuration,
                                                          std::string_view key,
                                                          std::uint64_t fallback,
                                                          std::uint64_t least, std::uint64_t most);

// A truth-value setting: true or false in any letter case, or 1 or 0, with the spaces and tabs
// around it dropped; the empty text gives fallback. Anything else is refused with "not true or
// false (want true, false, 1 or 0)".
std::expected<bool, std::string> readTruth(const Config& configuration, std::string_view key,
                                           bool fallback);

}  // namespace config
