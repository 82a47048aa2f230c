// Rate-limit settings: "N/S" allows N requests per S seconds.
//
// Plain values and pure functions; safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "state/store.h"

namespace abuse {

// The state store's own rate, so a parsed setting goes to a bucket as it is. parseRate gives
// seconds of at least 1, also when the limit is off, so a rate never divides by zero.
using Rate = state::Rate;

inline constexpr Rate kDefaultSignupRate{5, 86400};     // Config.signuprate: a household's day
inline constexpr Rate kDefaultChallengeRate{120, 600};  // Config.challengerate
inline constexpr Rate kDefaultLoginRate{60, 60};        // Config.loginrate
inline constexpr Rate kDefaultUserLoginRate{20, 900};   // Config.userloginrate
inline constexpr Rate kDefaultUsernameRate{200, 3600};  // Config.usernamerate

// Reads the text of a rate setting. Surrounding spaces and tabs are ignored; the empty text
// gives fallback; "0" alone and "0/S" give count 0 (off). Otherwise the text must be N/S, each
// a whole number as every setting writes it (config::wholeNumber: decimal digits only, no
// inner spaces), N and S within 32 bits, S at least 1. nullopt for anything else.
std::optional<Rate> parseRate(std::string_view text, Rate fallback);

// The rate setting key of configuration, read by parseRate. A bad value is refused with the
// key, the value and where it was set: Config.signuprate = "10/0" (/etc/quillon/config.json
// line 3): not a rate (want N/S: ...).
std::expected<Rate, std::string> readRate(const config::Config& configuration, std::string_view key,
                                          Rate fallback);

}  // namespace abuse
