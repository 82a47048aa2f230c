/*
 * Puts the same four headers on each reply it handles, then returns true so that the chain goes
 * on.
 */
#include "accounts/security_headers.h"

namespace accounts {

bool securityHeaders(http::Context& ctx) {
  ctx.response.setHeader("Content-Security-Policy", kContentSecurityPolicy);
  ctx.response.setHeader("X-Content-Type-Options", "nosniff");
  ctx.response.setHeader("Referrer-Policy", "same-origin");
  ctx.response.setHeader("Cache-Control", "no-store");
  return true;
}

}  // namespace accounts
