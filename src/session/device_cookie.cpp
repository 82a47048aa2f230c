/*
 * Issues and checks the cookie value that ties a device id to a user name. Both directions use the
 * payload expires|id|name, which signedValue and signedPayload put under a MAC. Verification goes
 * from the MAC to the layout, then to the expiry and last to the name, so no field is parsed
 * before the signature holds. The key is derived once, in the constructor, and both methods fail
 * while it is empty.
 */
#include "session/device_cookie.h"

#include <algorithm>
#include <charconv>

#include "secure_random.h"
#include "session/crypto.h"
#include "session/signed_value.h"
#include "text/ascii.h"

namespace session {
namespace {

// Fixed inputs of the MAC key's derivation; changing them forgets every known device.
constexpr std::string_view kKdfSalt = "quillon known device";
constexpr std::string_view kKdfInfo = "hmac-sha256 device cookie key";
constexpr std::size_t kIdBytes = 16;

bool isLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), ascii::isLowerHexDigit);
}

}  // namespace

DeviceCookies::DeviceCookies(std::string_view secretKey, std::int64_t lifetimeSeconds)
    : key_(hkdfSha256(secretKey, kKdfSalt, kKdfInfo, 32)), lifetime_(lifetimeSeconds) {}

std::expected<std::string, std::string> DeviceCookies::issue(std::string_view username,
                                                             std::int64_t now,
                                                             std::string_view id) const {
  if (key_.empty()) return std::unexpected("hash key is not set");
  std::string newId;
  if (id.empty()) {
    std::string bytes(kIdBytes, '\0');
    if (!secure_random::fill(bytes)) return std::unexpected("failed to generate a device id");
    for (char b : bytes) ascii::appendHexByte(newId, static_cast<unsigned char>(b));
    // id now views newId, which is declared outside this block so that the view stays valid until
    // the payload is built.
    id = newId;
  }
  // The name last: it is the one part that may hold any byte, "|" included.
  std::string payload = std::to_string(now + lifetime_) + "|" + std::string(id) + "|";
  payload += username;
  return signedValue(key_, kDeviceCookieName, payload);
}

std::expected<Device, std::string> DeviceCookies::verify(std::string_view value,
                                                         std::string_view username,
                                                         std::int64_t now) const {
  if (key_.empty()) return std::unexpected("hash key is not set");
  auto payload = signedPayload(key_, kDeviceCookieName, value);
  if (!payload) return std::unexpected(std::move(payload.error()));

  // Signed by this key, so well formed unless the layout itself has changed.
  std::string_view rest = *payload;
  std::size_t first = rest.find('|');
  // Only the first two bars separate fields, so a name such as a|b comes back whole. For an expiry
  // of 100, first is 3, the 32 digits of the id fill 4 to 35, and second is 36.
  std::size_t second = first == std::string_view::npos ? first : rest.find('|', first + 1);
  if (second == std::string_view::npos) return std::unexpected("the value is not valid");
  Device device;
  std::string_view expires = rest.substr(0, first);
  auto [end, ec] = std::from_chars(expires.data(), expires.data() + expires.size(), device.expires);
  device.id = rest.substr(first + 1, second - first - 1);
  // from_chars stops at the first non-digit without an error, so end is checked as well; otherwise
  // 12x would be read as 12.
  if (ec != std::errc() || end != expires.data() + expires.size() ||
      device.id.size() != 2 * kIdBytes || !isLowerHex(device.id)) {
    return std::unexpected("the value is not valid");
  }
  if (device.expires < now) return std::unexpected("expired");
  device.username = rest.substr(second + 1);
  if (device.username != username) return std::unexpected("issued to another user name");
  return device;
}

}  // namespace session
