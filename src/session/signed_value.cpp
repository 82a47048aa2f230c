/*
 * Builds and checks values made of a payload and its MAC, each in URL-safe base64, joined by a
 * dot. Both directions compute the MAC with macOf over the raw payload bytes, so they cannot drift
 * apart. An empty key is not checked for here; the cookie classes turn it away before they call.
 */
#include "session/signed_value.h"

#include <optional>

#include "session/base64.h"
#include "session/crypto.h"

namespace session {
namespace {

std::optional<std::string> macOf(std::string_view key, std::string_view name,
                                 std::string_view payload) {
  std::string message(name);
  message += '|';
  message += payload;
  return hmacSha256(key, message);
}

std::unexpected<std::string> tooLong(std::size_t length) {
  return std::unexpected("the value is too long: " + std::to_string(length));
}

}  // namespace

std::expected<std::string, std::string> signedValue(std::string_view key, std::string_view name,
                                                    std::string_view payload) {
  std::optional<std::string> mac = macOf(key, name, payload);
  if (!mac) return std::unexpected("the value could not be signed");
  std::string value =
      base64Encode(payload, Alphabet::UrlSafe) + "." + base64Encode(*mac, Alphabet::UrlSafe);
  if (value.size() > kMaxSignedValueLength) return tooLong(value.size());
  return value;
}

std::expected<std::string, std::string> signedPayload(std::string_view key, std::string_view name,
                                                      std::string_view value) {
  if (value.size() > kMaxSignedValueLength) return tooLong(value.size());
  // The dot is outside the URL-safe alphabet, so the first one is the separator, and a second one
  // makes the strict decoding of the MAC fail.
  std::size_t dot = value.find('.');
  if (dot == std::string_view::npos) return std::unexpected("the value is not valid");
  auto payload = base64Decode(value.substr(0, dot), Alphabet::UrlSafe);
  auto mac = base64Decode(value.substr(dot + 1), Alphabet::UrlSafe);
  // A payload that did not decode leaves expected empty, so the return below dereferences payload
  // only when it holds a value.
  std::optional<std::string> expected = payload ? macOf(key, name, *payload) : std::nullopt;
  if (!mac || !expected || !equalMacs(*mac, *expected)) {
    return std::unexpected("the value is not valid");
  }
  return std::move(*payload);
}

}  // namespace session
