// The security headers of every routed and unmatched reply: a content security policy that
// lets the pages load only their own scripts, styles, images and audio and never be framed,
// no content-type sniffing, referrers only to this site, and no-store, since account pages and
// API replies carry names, tokens and stored password values that Back or a shared cache must
// not show again. Static files run no middleware and keep their own caching.
#pragma once

#include <string_view>

#include "http/context.h"

namespace accounts {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "media-src 'self'";

// Sets the four headers, replacing any set before, and runs the rest of the chain.
bool securityHeaders(http::Context& ctx);

}  // namespace accounts
