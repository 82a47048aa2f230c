// Rate-limit settings: "N/S" allows N requests per S seconds.
//
// Plain values and pure functions; safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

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
// gives fallback; "0" alone and "0/S" give count 0 (off). Otherwise the text must be N/S in
// decimal digits only (no sign, no inner spaces), N and S within 32 bits, S at least 1.
// A bad value gives the error text, naming key as passed (e.g. "Config.signuprate") and the
// value: Config.signuprate: "10/0" is not a rate (want N/S, ...).
std::expected<Rate, std::string> parseRate(std::string_view key, std::string_view text,
                                           Rate fallback);

}  // namespace abuse
