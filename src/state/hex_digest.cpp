/*
 * Hashes text in one OpenSSL call and spells the digest as hex; the two public functions differ
 * only in the algorithm they pass.
 */
#include "state/hex_digest.h"

#include <openssl/evp.h>

#include "text/ascii.h"

namespace state {

namespace {

std::string hexDigest(const EVP_MD* algorithm, std::string_view text) {
  // Room for the largest digest; length then says how many bytes count.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Cannot fail for a built-in digest over memory.
  EVP_Digest(text.data(), text.size(), digest, &length, algorithm, nullptr);
  std::string hex;
  hex.reserve(std::size_t{2} * length);
  for (unsigned int i = 0; i < length; ++i) ascii::appendHexByte(hex, digest[i]);
  return hex;
}

}  // namespace

std::string sha256Hex(std::string_view text) {
  return hexDigest(EVP_sha256(), text);
}
std::string sha1Hex(std::string_view text) {
  return hexDigest(EVP_sha1(), text);
}

}  // namespace state
