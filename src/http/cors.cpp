/*
 * Decides which origins may read replies by comparing normalised text. parse runs each configured
 * entry through normalizeOrigin and stores the results sorted; allowedFor puts a request's Origin
 * header through the same function and looks it up by binary search. Differences in letter case or
 * a written default port therefore don't prevent a match. handleCors turns the answer into reply
 * headers and ends the chain for OPTIONS.
 */
#include "http/cors.h"

#include <algorithm>
#include <charconv>

#include "text/ascii.h"

namespace http {
namespace {

// Ends messages that start with a verb, since parse puts the quoted entry in front: "foo" is not
// an origin (want ...).
constexpr std::string_view kWant = " (want scheme://host[:port], e.g. https://www.example.org)";

bool isSchemeChar(char c) {
  return ascii::isAlnum(c) || c == '+' || c == '-' || c == '.';
}

bool isHostChar(char c) {
  return ascii::isAlnum(c) || c == '-' || c == '.' || c == '_';
}

bool isBracketedHostChar(char c) {
  return ascii::isHexDigit(c) || c == ':' || c == '.';
}

// Adds "Origin" to the reply's Vary field, keeping what is there.
void varyOnOrigin(Response& response) {
  // Nullopt means no such field yet; "*" already covers every request header, so it is left alone.
  std::optional<std::string_view> vary = response.header("Vary");
  if (!vary) return response.setHeader("Vary", "Origin");
  if (vary->find("Origin") == std::string_view::npos && *vary != "*") {
    response.setHeader("Vary", std::string(*vary) + ", Origin");
  }
}

}  // namespace

std::expected<std::string, std::string> normalizeOrigin(std::string_view text) {
  auto separator = text.find("://");
  std::string_view scheme = text.substr(0, separator);
  // Without "://" the scheme is the whole text, so this test must come before separator + 3 is
  // used.
  if (separator == std::string_view::npos || scheme.empty() || !ascii::isAlpha(scheme[0]) ||
      !std::all_of(scheme.begin(), scheme.end(), isSchemeChar)) {
    return std::unexpected("is not an origin" + std::string(kWant));
  }
  std::string_view rest = text.substr(separator + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.size() != rest.size()) {
    return std::unexpected("has a path, query or fragment (an origin has none, not even \"/\")");
  }
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("has a user name (an origin has none)");
  }

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected("has no valid host" + std::string(kWant));
    }
    host = authority.substr(0, close + 1);
    std::string_view inside = host.substr(1, host.size() - 2);
    // The colon is required, so "[::1]" passes and "[abc]" does not.
    if (inside.find(':') == std::string_view::npos ||
        !std::all_of(inside.begin(), inside.end(), isBracketedHostChar)) {
      return std::unexpected("has no valid host" + std::string(kWant));
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected("has no valid host" + std::string(kWant));
      port = after.substr(1);
      if (port.empty()) return std::unexpected("has an empty port");
    }
  } else {
    // Splits at the last colon; an earlier one stays in the host and fails isHostChar, so "::1"
    // without brackets is refused.
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return std::unexpected("has an empty port");
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), isHostChar)) {
      return std::unexpected("has no valid host" + std::string(kWant));
    }
  }

  std::string out = ascii::lowered(scheme) + "://" + ascii::lowered(host);
  // Empty here means that no port was written, as a bare trailing colon was refused above.
  if (!port.empty()) {
    unsigned number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The end check refuses "80x", and ec reports a number too large for unsigned.
    if (ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) {
      return std::unexpected("has a bad port (want 1 to 65535)");
    }
    std::string_view lowerScheme = std::string_view(out).substr(0, scheme.size());
    bool isDefault =
        (lowerScheme == "http" && number == 80) || (lowerScheme == "https" && number == 443);
    if (!isDefault) out += ":" + std::to_string(number);
  }
  return out;
}

std::expected<CorsOrigins, std::string> CorsOrigins::parse(std::string_view text) {
  CorsOrigins origins;
  std::string_view list = ascii::trimBlanks(text);
  if (list.empty() || ascii::equalsIgnoreCase(list, "none")) return origins;
  if (list == "*") {
    origins.any_ = true;
    return origins;
  }
  for (;;) {
    auto comma = list.find(',');
    std::string_view entry = ascii::trimBlanks(list.substr(0, comma));
    // Also catches a trailing comma, which leaves an empty list for the last round.
    if (entry.empty()) {
      return std::unexpected("an empty entry (separate entries with one comma)");
    }
    if (entry == "*") {
      return std::unexpected("\"*\" stands alone (it allows every origin)");
    }
    auto normalized = normalizeOrigin(entry);
    if (!normalized) {
      return std::unexpected("\"" + std::string(entry) + "\" " + normalized.error());
    }
    origins.origins_.push_back(std::move(*normalized));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // Sorting must come first: unique drops only adjacent repeats, and allowedFor's binary search
  // relies on the order.
  std::sort(origins.origins_.begin(), origins.origins_.end());
  origins.origins_.erase(std::unique(origins.origins_.begin(), origins.origins_.end()),
                         origins.origins_.end());
  return origins;
}

std::optional<std::string_view> CorsOrigins::allowedFor(
    std::optional<std::string_view> origin) const {
  if (any_) return "*";
  if (!origin || origins_.empty()) return std::nullopt;
  // A header that is no origin, such as "null", fails here and gets no allowance.
  auto normalized = normalizeOrigin(*origin);
  if (!normalized || !std::binary_search(origins_.begin(), origins_.end(), *normalized)) {
    return std::nullopt;
  }
  // Returns the caller's own view, valid only as long as the header text it points to.
  return origin;
}

bool handleCors(Context& ctx, const CorsOrigins& origins) {
  // With a list, the same path answers differently per origin: a cache must keep them apart.
  if (origins.isList()) varyOnOrigin(ctx.response);
  if (std::optional<std::string_view> allowed = origins.allowedFor(ctx.request.header("Origin"))) {
    // A listed origin can't be "*", because normalizeOrigin refuses it.
    bool any = *allowed == "*";
    ctx.response.setHeader("Access-Control-Allow-Origin", *allowed);
    // What the pages' own requests need: JSON bodies, posted or fetched.
    ctx.response.setHeader("Access-Control-Allow-Headers", any ? "*" : "Content-Type");
    ctx.response.setHeader("Access-Control-Allow-Methods", any ? "*" : "POST, GET, OPTIONS");
  }
  // An origin that isn't allowed gets the 200 too, but without allowance headers, so the browser
  // blocks the call.
  if (ctx.request.method == "OPTIONS") {
    ctx.response.setStatus(200);
    ctx.response.commit();
    return false;
  }
  return true;
}

}  // namespace http
