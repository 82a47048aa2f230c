// The cross-origin middleware: which other web sites' pages may call the service from a
// browser and read the reply. By default none may, so a site cannot use its visitors'
// browsers (and their addresses' rate budgets) to guess passwords here. Every OPTIONS
// request is answered here with 200 and an empty body, allowed or not.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"

namespace http {

// The origins allowed to read replies (Config.corsorigins). Built at start-up and only read
// afterwards; safe for concurrent use.
class CorsOrigins {
 public:
  // No origin: only pages served by this service can read its replies.
  CorsOrigins() = default;

  // Reads Config.corsorigins: the empty text or "none" (any letter case) allows no origin;
  // "*" every origin; otherwise comma-separated origins scheme://host[:port], spaces and tabs
  // around each ignored. A bad entry is an error naming the entry (the key is the caller's to
  // add).
  static std::expected<CorsOrigins, std::string> parse(std::string_view text);

  // The Access-Control-Allow-Origin value for a request with this Origin header: "*" when
  // every origin is allowed, the origin as sent when it is listed, otherwise nullopt.
  std::optional<std::string_view> allowedFor(std::optional<std::string_view> origin) const;

  // Whether the answer depends on the request's Origin, so replies must say Vary: Origin.
  bool isList() const { return !origins_.empty(); }

 private:
  bool any_ = false;
  std::vector<std::string> origins_;  // normalised, sorted, without repeats
};

// An origin in the form that is compared: scheme and host in lower case, the port in decimal
// and left out when it is the scheme's default (80 for http, 443 for https). Anything but
// scheme://host[:port] (a path, a user name, a query, no host, a bad port) is an error that
// says why.
std::expected<std::string, std::string> normalizeOrigin(std::string_view text);

// Sets the allowance headers the request's origin gets, if any; answers OPTIONS itself.
bool handleCors(Context& ctx, const CorsOrigins& origins);

}  // namespace http
