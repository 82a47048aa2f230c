/*
 * Wraps OpenSSL's HKDF, HMAC and constant-time comparison, giving each failure one plain form: an
 * empty key, nullopt or false. The cookie code derives keys with the first, then signs and checks
 * values with the other two.
 */
#include "session/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <memory>

namespace session {

std::string hkdfSha256(std::string_view secret, std::string_view salt, std::string_view info,
                       std::size_t length) {
  if (secret.empty()) return {};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
  std::string key(length, '\0');
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // The order counts: the init call must come before the setters, and those before the derivation.
  // The derivation stores the number of bytes it wrote in length, hence the comparison with
  // key.size() at the end.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(secret), static_cast<int>(secret.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), &length) <= 0 ||
      length != key.size()) {
    return {};  // cannot happen with a working OpenSSL; the caller then works as unkeyed
  }
  return key;
}

std::optional<std::string> hmacSha256(std::string_view key, std::string_view message) {
  constexpr unsigned int kMacBytes = 32;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
           &length) == nullptr ||
      length != kMacBytes) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<char*>(out), length);
}

bool equalMacs(std::string_view sent, std::string_view expected) {
  // CRYPTO_memcmp reads expected.size() bytes from both sides, so the sizes must be compared
  // first; otherwise a shorter sent would be read past its end.
  return !expected.empty() && sent.size() == expected.size() &&
         CRYPTO_memcmp(sent.data(), expected.data(), expected.size()) == 0;
}

}  // namespace session
