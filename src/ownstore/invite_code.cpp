/*
 * Makes invite codes and turns a typed code into what the store looks up. A typed code goes
 * through normalInviteCode, then inviteHash; inviteId cuts the row's key from that hash, and
 * sameHash compares the whole of it. The hash is taken over the exact bytes, so without the
 * normalising step a capital or a stray blank would lead to another hash.
 */
#include "ownstore/invite_code.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "secure_random.h"
#include "text/ascii.h"

namespace ownstore {
namespace {

// 32 symbols: a byte's low five bits pick one without bias. No l, o, 0 or 1 to confuse.
constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";
static_assert(kAlphabet.size() == 32);

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::expected<std::string, std::string> newInviteCode() {
  std::string code(kInviteCodeLength, '\0');
  if (auto filled = secure_random::fill(code); !filled) return std::unexpected(filled.error());
  // 256 is a multiple of 32, so each symbol stands for eight byte values: 0, 32, 64 and so on all
  // give 'a'.
  for (char& c : code) c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
  return code;
}

std::string normalInviteCode(std::string_view typed) {
  while (!typed.empty() && isBlank(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && isBlank(typed.back())) typed.remove_suffix(1);
  std::string code(typed);
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return code;
}

std::string inviteHash(std::string_view code) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(code.data(), code.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(std::size_t{length} * 2);
  // Each byte gives its high half first: 0xaf becomes "af", and the 32 bytes of SHA-256 become 64
  // digits.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string inviteId(std::string_view hash) {
  return std::string(hash.substr(0, kInviteIdLength));
}

// A new code has 20 characters, so its length alone keeps it from passing for an id.
bool looksLikeInviteId(std::string_view text) {
  return text.size() == kInviteIdLength && std::ranges::all_of(text, ascii::isLowerHexDigit);
}

bool sameHash(std::string_view a, std::string_view b) {
  // The lengths are public (every hash has 64 digits); only the contents are compared.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ownstore
