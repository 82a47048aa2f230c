// HTTP dates (RFC 9110 IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), written without the
// process locale.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// nullopt for a time whose year has no four-digit form.
std::optional<std::string> formatHttpDate(std::time_t seconds);

// Seconds since the epoch of an IMF-fixdate, RFC 850 or asctime date; nullopt otherwise.
std::optional<std::int64_t> parseHttpDate(std::string_view s);

}  // namespace http
