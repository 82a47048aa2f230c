/*
 * Turns a map of session values into one cookie value and back, so the cookie itself carries the
 * session. encode serialises the map, enciphers it under a fresh counter block, signs the name,
 * time and encoded payload, and wraps the whole in base64 once more. decode undoes this in reverse
 * and checks the MAC before it parses the time or deciphers the payload. Both refuse to work
 * without keys. setCookieHeader then formats the finished value with its attributes.
 */
#include "session/store.h"

#include <openssl/evp.h>

#include <charconv>
#include <ctime>
#include <memory>
#include <optional>

#include "http/http_date.h"
#include "secure_random.h"
#include "session/base64.h"
#include "session/crypto.h"

namespace session {
namespace {

// Fixed inputs of the enciphering key's derivation; changing them invalidates every cookie.
constexpr std::string_view kKdfSalt = "quillon session cookie";
constexpr std::string_view kKdfInfo = "aes-256-ctr enciphering key";
constexpr size_t kIvBytes = 16;

std::string deriveCipherKey(std::string_view secret) {
  return hkdfSha256(secret, kKdfSalt, kKdfInfo, 32);
}

// AES-256-CTR is its own inverse.
std::expected<std::string, std::string> ctr(std::string_view key, std::string_view iv,
                                            std::string_view input) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  std::string out(input.size(), '\0');
  int length = 0;
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // OpenSSL gets bare pointers and reads 32 key bytes and 16 counter bytes, so callers must pass
  // views at least that long. CTR needs no padding: the output is as long as the input, and no
  // final call is needed.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, bytes(key), bytes(iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                        bytes(input), static_cast<int>(input.size())) != 1) {
    return std::unexpected("the value could not be encrypted");
  }
  return out;
}

// The name is signed although the value does not carry it, so a value moved to a cookie of another
// name fails the MAC.
std::string macInput(std::string_view name, std::string_view time, std::string_view payload) {
  std::string text;
  text.reserve(name.size() + time.size() + payload.size() + 2);
  text += name;
  text += '|';
  text += time;
  text += '|';
  text += payload;
  return text;
}

void appendLength(std::string& out, size_t length) {
  // Four bytes, highest first: 300 becomes 00 00 01 2C. deserializeValues reads lengths in the
  // same order.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
}

}  // namespace

std::string serializeValues(const Values& values) {
  // The count first, so that even an empty session enciphers to some bytes: a payload that is
  // the counter block alone is refused as undecryptable.
  std::string out;
  // The single entry a = bc takes 4 + (4 + 1) + (4 + 2) = 15 bytes.
  appendLength(out, values.size());
  for (const auto& [key, value] : values) {
    appendLength(out, key.size());
    out += key;
    appendLength(out, value.size());
    out += value;
  }
  return out;
}

std::expected<Values, std::string> deserializeValues(std::string_view bytes) {
  auto length = [&bytes](size_t& out) {
    if (bytes.size() < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) out = (out << 8) | static_cast<unsigned char>(bytes[i]);
    bytes.remove_prefix(4);
    return true;
  };
  auto take = [&bytes, &length](std::string& out) {
    size_t size = 0;
    // The length is compared with what is left before copying, so one that is too large fails
    // instead of yielding a shortened string.
    if (!length(size) || bytes.size() < size) return false;
    out.assign(bytes.substr(0, size));
    bytes.remove_prefix(size);
    return true;
  };
  Values values;
  size_t count = 0;
  if (!length(count)) return std::unexpected("the session values are truncated");
  // A count larger than the data supports ends at the first failed take, since each entry needs at
  // least its 8 length bytes. Should a key occur twice, the later value wins.
  for (size_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!take(key) || !take(value)) return std::unexpected("the session values are truncated");
    values[std::move(key)] = std::move(value);
  }
  if (!bytes.empty()) return std::unexpected("the session values are followed by other bytes");
  return values;
}

// The secret itself signs, while a key derived from it enciphers, so the two uses do not share a
// key. An empty secret leaves both empty, which encode and decode test for.
Store::Store(std::string_view secretKey, bool secureCookies)
    : signingKey_(secretKey), cipherKey_(deriveCipherKey(secretKey)) {
  defaults_.httpOnly = true;
  defaults_.secure = secureCookies;
}

std::expected<std::string, std::string> Store::encode(std::string_view name, const Values& values,
                                                      std::int64_t now) const {
  if (signingKey_.empty() || cipherKey_.empty()) return std::unexpected("hash key is not set");
  std::string serialized = serializeValues(values);
  std::string iv(kIvBytes, '\0');
  // CTR must not reuse a counter block under one key, as two texts enciphered with the same one
  // reveal their XOR. Hence a new draw for each value, and no cookie when it fails.
  if (!secure_random::fill(iv)) {
    return std::unexpected("failed to generate random iv");
  }
  auto enciphered = ctr(cipherKey_, iv, serialized);
  if (!enciphered) return std::unexpected(enciphered.error());
  std::string payload = base64Encode(iv + *enciphered, Alphabet::UrlSafe);
  std::string time = std::to_string(now);
  std::optional<std::string> mac = hmacSha256(signingKey_, macInput(name, time, payload));
  if (!mac) return std::unexpected("the value could not be signed");
  // The MAC goes last because its raw bytes may contain a bar; the time and the base64 payload
  // cannot.
  std::string value = base64Encode(time + "|" + payload + "|" + *mac, Alphabet::UrlSafe);
  // The limit applies after two rounds of base64. 900 bytes of counter block and ciphertext become
  // 1200 characters; a ten-digit time, two bars and the MAC make 1244, which encode to 1660.
  if (value.size() > kMaxLength) {
    return std::unexpected("the value is too long: " + std::to_string(value.size()));
  }
  return value;
}

std::expected<Values, std::string> Store::decode(std::string_view name, std::string_view value,
                                                 std::int64_t now, std::int64_t* savedAt) const {
  if (signingKey_.empty() || cipherKey_.empty()) return std::unexpected("hash key is not set");
  if (value.size() > kMaxLength) {
    return std::unexpected("the value is too long: " + std::to_string(value.size()));
  }
  auto decoded = base64Decode(value, Alphabet::UrlSafe);
  if (!decoded) return std::unexpected("base64 decode failed: " + decoded.error());

  std::string_view whole = *decoded;
  size_t first = whole.find('|');
  // A missing first bar is passed on as npos, because npos + 1 wraps to 0 and would restart the
  // search from the beginning.
  size_t second = first == std::string_view::npos ? first : whole.find('|', first + 1);
  if (second == std::string_view::npos) return std::unexpected("the value is not valid");
  std::string_view time = whole.substr(0, first);
  std::string_view payload = whole.substr(first + 1, second - first - 1);
  std::string_view mac = whole.substr(second + 1);

  // The MAC covers the time and payload exactly as they stand in the value, so both go in as text,
  // before any parsing.
  std::optional<std::string> expected = hmacSha256(signingKey_, macInput(name, time, payload));
  if (!expected || !equalMacs(mac, *expected)) {
    return std::unexpected("the value is not valid");
  }

  std::int64_t stamp = 0;
  auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), stamp);
  if (ec != std::errc() || end != time.data() + time.size() || time.empty()) {
    return std::unexpected("invalid timestamp");
  }
  // A value exactly kMaxAgeSeconds old still passes.
  if (stamp < now - kMaxAgeSeconds) return std::unexpected("expired timestamp");

  auto cipherText = base64Decode(payload, Alphabet::UrlSafe);
  if (!cipherText) return std::unexpected("base64 decode failed: " + cipherText.error());
  // encode puts at least the four count bytes after the counter block, so anything this short did
  // not come from it.
  if (cipherText->size() <= kIvBytes) return std::unexpected("the value could not be decrypted");
  std::string_view bytes = *cipherText;
  auto plain = ctr(cipherKey_, bytes.substr(0, kIvBytes), bytes.substr(kIvBytes));
  if (!plain) return std::unexpected("the value could not be decrypted");
  auto values = deserializeValues(*plain);
  // The caller's savedAt is written only once every step has succeeded; a failure leaves it
  // untouched.
  if (values && savedAt != nullptr) *savedAt = stamp;
  return values;
}

std::string setCookieHeader(std::string_view name, std::string_view value,
                            const CookieOptions& options, std::int64_t now) {
  std::string header;
  header += name;
  header += '=';
  header += value;
  if (!options.path.empty()) header += "; Path=" + options.path;
  if (!options.domain.empty()) header += "; Domain=" + options.domain;
  // With now 1000 and maxAge 60, the cookie expires at 1060 and Max-Age is 60. A negative maxAge
  // deletes the cookie through a date long past and Max-Age=0. Zero writes neither attribute, so
  // the browser keeps the cookie for its own session only.
  if (options.maxAge > 0) {
    header += "; Expires=" +
              http::formatHttpDate(static_cast<std::time_t>(now + options.maxAge)).value_or("");
    header += "; Max-Age=" + std::to_string(options.maxAge);
  } else if (options.maxAge < 0) {
    header += "; Expires=" + http::formatHttpDate(1).value_or("") + "; Max-Age=0";
  }
  if (options.httpOnly) header += "; HttpOnly";
  if (options.secure) header += "; Secure";
  switch (options.sameSite) {
    case SameSite::Lax:
      header += "; SameSite=Lax";
      break;
    case SameSite::Strict:
      header += "; SameSite=Strict";
      break;
    case SameSite::None:
      header += "; SameSite=None";
      break;
    // Without the attribute, the browser applies its own default.
    case SameSite::Unset:
      break;
  }
  return header;
}

}  // namespace session
